// The particles behind the start button, frame by frame. `catchSparks` takes the page's frame
// loop over (its next request for a frame is queued here instead) and records every dot drawn
// on the particle canvas; once a frame is queued (`sparksCaught`), `stepSparks` runs the
// frames by hand. After each frame the canvas must hold exactly that frame's dots, as a canvas
// cleared whole and drawn afresh would: no trail or glow of an older frame anywhere, nothing
// of this frame's missing. It gives the dots drawn and the frames that differ, first with the
// start button disabled (quiet sparks), then after a click on it (a burst of fast, heavy
// sparks that fall and leave the canvas). All three run in the page, synchronously (Chromium's
// evaluate or WebDriver's execute).
export function catchSparks() {
  const C = CanvasRenderingContext2D.prototype, arc = C.arc, fill = C.fill;
  const s = window.__sparks = { queued: [], drawn: [], arc, fill, dot: null };
  window.requestAnimationFrame = (fn) => s.queued.push(fn);
  C.arc = function (x, y, r, ...rest) { s.dot = [x, y, r]; return arc.call(this, x, y, r, ...rest); };
  C.fill = function (...a) {
    if (this.canvas === document.querySelector('.mg canvas'))
      s.drawn.push({ dot: s.dot, alpha: this.globalAlpha, colour: this.fillStyle, glow: this.shadowColor, blur: this.shadowBlur });
    return fill.apply(this, a);
  };
}

export const sparksCaught = 'window.__sparks.queued.length > 0';

export function stepSparks() {
  const s = window.__sparks, cv = document.querySelector('.mg canvas'), go = document.getElementById('go');
  const frames = (n) => {
    const bad = [];
    let dots = 0;
    for (let f = 0; f < n; f++) {
      s.drawn = [];
      for (const fn of s.queued.splice(0)) fn(performance.now());
      const own = cv.getContext('2d'), fresh = document.createElement('canvas');
      fresh.width = cv.width;
      fresh.height = cv.height;
      const cx = fresh.getContext('2d');
      cx.setTransform(own.getTransform());
      for (const d of s.drawn) {
        Object.assign(cx, { globalAlpha: d.alpha, fillStyle: d.colour, shadowColor: d.glow, shadowBlur: d.blur });
        cx.beginPath();
        s.arc.call(cx, d.dot[0], d.dot[1], d.dot[2], 0, 2 * Math.PI);
        s.fill.call(cx);
      }
      const a = own.getImageData(0, 0, cv.width, cv.height).data, b = cx.getImageData(0, 0, cv.width, cv.height).data;
      let off = 0;
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) off++;
      if (off) bad.push({ frame: f, dots: s.drawn.length, bytes: off });
      dots += s.drawn.length;
    }
    return { bad, dots };
  };
  const quiet = frames(150);
  // Enabled for the click alone; with nothing ready the click starts no batch.
  go.disabled = false;
  go.click();
  go.disabled = true;
  const burst = frames(200);
  return { quiet, burst };
}
