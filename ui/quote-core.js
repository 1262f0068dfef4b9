// quote-core: its rules arrive with the features that use them.
(function () {
  'use strict';
  window.MelvokQuoteCore = Object.freeze({});
})();
