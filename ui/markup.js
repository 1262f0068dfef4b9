// markup: its rules arrive with the features that use them.
(function () {
  'use strict';
  window.MelvokMarkup = Object.freeze({});
})();
