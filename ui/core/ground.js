// Chat backgrounds: the looks the page can put behind a chat.
(function () {
  'use strict';
  window.MelvokGround = Object.freeze({ looks: Object.freeze([]) });
})();
