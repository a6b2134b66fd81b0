// First-start splash: the two bolt pieces fly apart and the word mark opens between them.
(function () {
  'use strict';
  var ART = __VELKO_SPLASH_ART__;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var DEFAULTS = { autoRemove: true, fadeInMs: 520, holdMs: 450, moveMs: 780, exitMs: 260, onComplete: null, mount: null };
  var STYLE_ID = 'velko-splash-style';
  var INTRO_SCALE = 0.56;
  var FROM_SCALE = 0.82;
  var CENTRE = { x: 489.45, y: 150 };
  var TO_POSES = {
    top: { x: 108, y: 20, r: -38, sx: 0.22, sy: 0.62 },
    bottom: { x: 824, y: 219, r: 30, sx: 0.24, sy: 0.88 },
  };
  var current = null;

  var STYLE = [
    '.velko-splash-root{position:fixed;inset:0;z-index:99999;pointer-events:none;display:grid;place-items:center;',
    'background:#050506;opacity:1;transition:opacity 260ms ease;overflow:hidden}',
    '.velko-splash-root.is-exiting{opacity:0}',
    '.velko-splash-root::before{content:"";position:absolute;inset:0;opacity:.34;',
    'background-image:linear-gradient(rgba(255,255,255,.035) 1px,transparent 1px),linear-gradient(90deg,rgba(255,255,255,.025) 1px,transparent 1px);',
    'background-size:72px 72px,92px 92px}',
    '.velko-splash-root::after{content:"";position:absolute;inset:0;',
    'background:radial-gradient(circle at 50% 50%,rgba(255,255,255,.055),rgba(255,255,255,0) 34%)}',
    '.velko-splash-stage{position:relative;z-index:1;width:min(400px,43vw);aspect-ratio:978.91/316.35}',
    '@media (max-width:620px){.velko-splash-stage{width:min(260px,45vw)}}',
    '.velko-splash-stage svg{position:absolute;inset:0;width:100%;height:100%;overflow:visible}',
    '.velko-splash-logo{fill:none;stroke:#f7f7f2;stroke-linecap:square}',
    '.velko-splash-bolt path{fill:#f7f7f2}',
  ].join('');

  function clamp01(x) { return Math.min(1, Math.max(0, x)); }
  function easeOut(x) { x = clamp01(x); return 1 - Math.pow(1 - x, 3); }
  function easeInOut(x) { x = clamp01(x); return x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2; }

  function mergeOptions(options) {
    var merged = {};
    var key;
    for (key in DEFAULTS) merged[key] = DEFAULTS[key];
    if (options) for (key in options) if (options[key] !== undefined) merged[key] = options[key];
    return merged;
  }

  function injectStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  function svg(tag, attrs) {
    var el = document.createElementNS(SVG_NS, tag);
    for (var name in attrs) el.setAttribute(name, attrs[name]);
    return el;
  }

  // The word mark is fixed artwork from the build; it is parsed, never taken from outside.
  function artGroup(markup, strokeWidth) {
    var holder = new DOMParser().parseFromString(
      '<svg xmlns="' + SVG_NS + '"><g stroke-width="' + strokeWidth + '">' + markup + '</g></svg>', 'image/svg+xml');
    return document.importNode(holder.documentElement.firstChild, true);
  }

  function poseTransform(pose) {
    return 'translate(' + pose.x + ' ' + pose.y + ') rotate(' + pose.r + ') scale(' + pose.sx + ' ' + pose.sy + ') translate(' + (-pose.ox) + ' ' + (-pose.oy) + ')';
  }

  function lerpPose(a, b, t) {
    return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, r: a.r + (b.r - a.r) * t,
      sx: a.sx + (b.sx - a.sx) * t, sy: a.sy + (b.sy - a.sy) * t, ox: a.ox, oy: a.oy };
  }

  function centreOf(box) { return { x: box.x + box.width / 2, y: box.y + box.height / 2 }; }

  function build(mount) {
    var root = document.createElement('div');
    root.className = 'velko-splash-root';
    root.setAttribute('role', 'presentation');
    var stage = document.createElement('div');
    stage.className = 'velko-splash-stage';
    var viewBox = '0 0 ' + ART.width + ' ' + ART.height;
    var logoSvg = svg('svg', { viewBox: viewBox, 'aria-hidden': 'true' });
    var logo = svg('g', { class: 'velko-splash-logo' });
    var main = artGroup(ART.main, 2.05);
    var sub = artGroup(ART.sub, 2.5);
    logo.appendChild(main);
    logo.appendChild(sub);
    logoSvg.appendChild(logo);
    var boltSvg = svg('svg', { viewBox: viewBox, 'aria-hidden': 'true', class: 'velko-splash-bolt' });
    var top = svg('path', { d: ART.boltTop });
    var bottom = svg('path', { d: ART.boltBottom });
    boltSvg.appendChild(top);
    boltSvg.appendChild(bottom);
    stage.appendChild(logoSvg);
    stage.appendChild(boltSvg);
    root.appendChild(stage);
    mount.appendChild(root);
    return { root: root, logoSvg: logoSvg, main: main, sub: sub, top: top, bottom: bottom };
  }

  function poses() {
    // The pieces' boxes come with the art: asking the page for them would lay the whole document out
    // in the middle of its start, and again once the start has written its texts.
    var topBox = ART.boltTopBox;
    var bottomBox = ART.boltBottomBox;
    var x0 = Math.min(topBox.x, bottomBox.x);
    var y0 = Math.min(topBox.y, bottomBox.y);
    var x1 = Math.max(topBox.x + topBox.width, bottomBox.x + bottomBox.width);
    var y1 = Math.max(topBox.y + topBox.height, bottomBox.y + bottomBox.height);
    var both = { x: (x0 + x1) / 2, y: (y0 + y1) / 2 };
    function at(centre, s) {
      return { x: CENTRE.x + s * (centre.x - both.x), y: CENTRE.y + s * (centre.y - both.y), r: 0, sx: s, sy: s, ox: centre.x, oy: centre.y };
    }
    function to(centre, fixed) {
      return { x: fixed.x, y: fixed.y, r: fixed.r, sx: fixed.sx, sy: fixed.sy, ox: centre.x, oy: centre.y };
    }
    var topCentre = centreOf(topBox);
    var bottomCentre = centreOf(bottomBox);
    return {
      top: { intro: at(topCentre, INTRO_SCALE), from: at(topCentre, FROM_SCALE), to: to(topCentre, TO_POSES.top) },
      bottom: { intro: at(bottomCentre, INTRO_SCALE), from: at(bottomCentre, FROM_SCALE), to: to(bottomCentre, TO_POSES.bottom) },
    };
  }

  function setPiece(el, pose, opacity) {
    el.setAttribute('transform', poseTransform(pose));
    el.style.opacity = String(opacity);
  }

  function setLogo(parts, L, S) {
    parts.logoSvg.style.opacity = String(L);
    parts.logoSvg.style.transform = 'translateY(' + (10 * (1 - L)) + 'px) scale(' + (0.985 + 0.015 * L) + ')';
    var inset = (50 * (1 - L)) + '%';
    parts.logoSvg.style.clipPath = 'inset(0 ' + inset + ' 0 ' + inset + ')';
    parts.sub.style.opacity = String(S);
    parts.sub.style.transform = 'translateY(' + (14 * (1 - S)) + 'px)';
  }

  function destroy(exitMs) {
    var overlay = current;
    if (!overlay) return;
    current = null;
    overlay.velkoSplashStopped = true;
    if (!overlay.isConnected) return;
    overlay.classList.add('is-exiting');
    var wait = typeof exitMs === 'number' ? exitMs : DEFAULTS.exitMs;
    window.setTimeout(function () { if (overlay.parentNode) overlay.parentNode.removeChild(overlay); }, wait);
  }

  function play(options) {
    var opts = mergeOptions(options);
    injectStyle();
    if (current && current.parentNode) current.parentNode.removeChild(current);
    current = null;
    var parts = build(opts.mount || document.body);
    var root = parts.root;
    current = root;
    var set = poses();
    var finished = false;

    setPiece(parts.top, set.top.intro, 0);
    setPiece(parts.bottom, set.bottom.intro, 0);
    setLogo(parts, 0, 0);

    function complete() {
      if (finished) return;
      finished = true;
      setPiece(parts.top, set.top.to, 0);
      setPiece(parts.bottom, set.bottom.to, 0);
      setLogo(parts, 1, 1);
      parts.logoSvg.style.clipPath = 'none';
      root.dispatchEvent(new CustomEvent('velko:splash:done', { bubbles: true, detail: { overlay: root } }));
      if (typeof opts.onComplete === 'function') opts.onComplete(root);
      if (opts.autoRemove && current === root) destroy(opts.exitMs);
    }

    root.velkoSplashCancel = function () {
      finished = true;
      root.velkoSplashStopped = true;
      if (current === root) current = null;
      if (root.parentNode) root.parentNode.removeChild(root);
    };

    var reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (reduced) {
      complete();
      return root;
    }

    var hold = opts.fadeInMs + opts.holdMs;
    var end = hold + opts.moveMs;
    var start = null;
    function frame(now) {
      if (finished || root.velkoSplashStopped) return;
      if (start === null) start = now;
      var t = now - start;
      if (t >= end) { complete(); return; }
      var p = clamp01((t - hold) / opts.moveMs);
      if (t < hold) {
        var f = easeOut(t / opts.fadeInMs);
        setPiece(parts.top, lerpPose(set.top.intro, set.top.from, f), f);
        setPiece(parts.bottom, lerpPose(set.bottom.intro, set.bottom.from, f), f);
      } else {
        var m = easeInOut(p);
        var fade = 1 - easeOut(clamp01((p - 0.18) / 0.32));
        setPiece(parts.top, lerpPose(set.top.from, set.top.to, m), fade);
        setPiece(parts.bottom, lerpPose(set.bottom.from, set.bottom.to, m), fade);
      }
      setLogo(parts, easeOut(clamp01(p / 0.58)), easeOut(clamp01((p - 0.08) / 0.46)));
      window.requestAnimationFrame(frame);
    }
    window.requestAnimationFrame(frame);
    return root;
  }

  window.VelkoSplash = { play: play, destroy: function () { destroy(DEFAULTS.exitMs); } };

  var script = document.currentScript;
  if (script && script.dataset && script.dataset.autoplay === 'true') {
    var auto = {};
    if (script.dataset.autoRemove === 'false') auto.autoRemove = false;
    ['fadeInMs', 'holdMs', 'moveMs', 'exitMs'].forEach(function (name) {
      var value = Number(script.dataset[name]);
      if (script.dataset[name] !== undefined && isFinite(value) && value >= 0) auto[name] = value;
    });
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () { play(auto); });
    } else {
      play(auto);
    }
  }
})();
