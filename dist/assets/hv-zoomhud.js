// Shows the page's zoom level for a moment in the top right corner whenever it changes.
(function () {
  'use strict';
  // Only where a mouse or touchpad zooms a wide window; decided once per page load.
  if (!window.matchMedia || !matchMedia('(pointer:fine)').matches || innerWidth <= 900) return;

  var LEVELS = [25, 33, 50, 63, 67, 75, 80, 85, 90, 100, 110, 115, 125, 150, 175, 200, 250, 300, 400, 500];
  var CSS =
    '.hv-zoomhud{position:fixed;z-index:100000;top:calc(env(safe-area-inset-top,0px) + 14px);right:16px;' +
    'display:flex;align-items:center;gap:8px;padding:7px 12px 7px 10px;border-radius:999px;' +
    'background:rgba(24,24,24,.78);-webkit-backdrop-filter:saturate(180%) blur(16px);' +
    'backdrop-filter:saturate(180%) blur(16px);border:1px solid rgba(255,255,255,.12);color:#fff;' +
    'font-family:"Benzin","Helvetica Neue","Helvetica","Arial",sans-serif;font-size:11px;' +
    'letter-spacing:.08em;line-height:1.2;pointer-events:none;opacity:0;transform:translateY(-6px);' +
    'transition:opacity .3s cubic-bezier(.22,.61,.36,1),transform .3s cubic-bezier(.22,.61,.36,1)}' +
    '.hv-zoomhud.on{opacity:1;transform:none}' +
    '.hv-zoomhud i{width:6px;height:6px;border-radius:50%;background:#8567ab;display:block}' +
    '.hv-zoomhud small{font-family:"-apple-system","BlinkMacSystemFont","Helvetica Neue","Arial",sans-serif;' +
    'font-size:10px;letter-spacing:.02em;color:rgba(255,255,255,.55);text-transform:none}' +
    '@media print{.hv-zoomhud{display:none}}';

  // The ratio of the outer to the inner width grows with the browser's zoom; it is snapped to
  // the browser's own steps. On a tie 100 stays, otherwise the smaller step wins.
  function level() {
    var r = (outerWidth / innerWidth) * 100;
    var best = 100;
    for (var i = 0; i < LEVELS.length; i++) {
      if (Math.abs(LEVELS[i] - r) < Math.abs(best - r)) best = LEVELS[i];
    }
    return best;
  }

  function init() {
    if (document.querySelector('.hv-zoomhud')) return;
    var style = document.createElement('style');
    style.textContent = CSS;
    document.head.appendChild(style);

    var hud = document.createElement('div');
    hud.className = 'hv-zoomhud';
    hud.id = 'hv-zoomhud';
    hud.setAttribute('aria-live', 'polite');
    var dot = document.createElement('i');
    var value = document.createElement('span');
    var word = document.createElement('small');
    hud.appendChild(dot);
    hud.appendChild(value);
    hud.appendChild(word);
    document.body.appendChild(hud);

    // A page that zooms its root would shrink or grow the indicator with it; undo that.
    try {
      var z = parseFloat(getComputedStyle(document.documentElement).zoom);
      if (!z) z = 1;
      if (z !== 1) hud.style.zoom = String(1 / z);
    } catch (e) {
      /* The indicator then simply zooms with the page. */
    }

    var last = level();
    var timer = 0;
    addEventListener('resize', function () {
      var now = level();
      if (now === last) return;
      last = now;
      value.textContent = now + ' %';
      word.textContent = now === 100 ? 'Standard' : now < 100 ? 'kleiner' : 'größer';
      hud.classList.add('on');
      clearTimeout(timer);
      timer = setTimeout(function () {
        hud.classList.remove('on');
      }, 1800);
    });
  }

  if (document.body) init();
  else document.addEventListener('DOMContentLoaded', init);
})();
