// markup-core: its rules arrive with the features that use them.
(function () {
  'use strict';
  window.MelvokMarkupCore = Object.freeze({});
})();
