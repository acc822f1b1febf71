// Hands link clicks that would open a new browsing context (target "_blank", or Ctrl
// or Shift held) to the host's URL opener, which opens the address in the user's
// browser when its scope admits it. The web view itself never opens them.
(() => {
  "use strict";
  if (window.top !== window) return;

  const SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

  const targetOf = (link) => {
    if (link.hasAttribute("target")) return link.getAttribute("target");
    const base = document.querySelector("base[target]");
    return base ? base.getAttribute("target") : "";
  };

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    let start = event.target;
    if (start && start.nodeType !== 1) start = start.parentElement;
    const link = start && start.closest("a[href], area[href]");
    if (!link) return;
    const newContext = targetOf(link).toLowerCase() === "_blank";
    if (!newContext && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!SCHEMES.has(url.protocol)) return;
    event.preventDefault();
    const bridge = window.__ZELVO__;
    if (!bridge) return;
    // A refusal (outside the opener's scope) leaves nothing to do here.
    bridge.invoke("opener:open_url", { url: url.href }).catch(() => {});
  });
})();
