// The page's beat: one message a second, kept off the page's own timers so a busy page
// still gets it on time.
'use strict';
let beat = 0;
setInterval(() => { beat += 1; postMessage(beat); }, 1000);
