// thread-core: its rules arrive with the features that use them.
(function () {
  'use strict';
  window.MelvokThreadCore = Object.freeze({});
})();
