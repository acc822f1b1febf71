// Moves the frameless window from elements marked data-drag-region: "" or "true"
// for a press on the element itself, "deep" for a press anywhere inside it, "false"
// never. Clickable elements keep their press unless they carry the attribute; the
// innermost element that decides wins. A double press asks for the maximise toggle.
(() => {
  "use strict";
  if (window.top !== window) return;

  const CLICKABLE_TAGS = new Set(["a", "button", "input", "select", "textarea", "label", "summary"]);
  const CLICKABLE_ROLES = new Set([
    "button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option",
  ]);
  const EDITABLE = new Set(["", "true", "plaintext-only"]);

  const clickable = (el) => {
    if (CLICKABLE_TAGS.has(el.localName)) return true;
    if (el.isContentEditable) return true;
    const editable = el.getAttribute("contenteditable");
    if (editable !== null && EDITABLE.has(editable.toLowerCase())) return true;
    if (el.hasAttribute("tabindex") && el.tabIndex !== -1) return true;
    const role = (el.getAttribute("role") || "").trim().toLowerCase().split(/\s+/)[0];
    return CLICKABLE_ROLES.has(role);
  };

  // true: move the window; false: leave the press to the page.
  const decide = (target) => {
    for (let el = target; el; el = el.parentElement) {
      const value = el.getAttribute("data-drag-region");
      if (value !== null) {
        if (value === "false") return false;
        if (value === "deep") return true;
        // "" and "true" speak for the element itself only; for a press on a
        // descendant they decide nothing and the search goes on outward.
        if ((value === "" || value === "true") && el === target) return true;
        continue;
      }
      if (clickable(el)) return false;
    }
    return false;
  };

  const invoke = (cmd) => {
    const bridge = window.__ZELVO__;
    if (!bridge) return;
    // Window operations that fail are ignored.
    bridge.invoke(cmd).catch(() => {});
  };

  window.addEventListener(
    "mousedown",
    (event) => {
      if (event.button !== 0) return;
      let target = event.target;
      if (target && target.nodeType !== 1) target = target.parentElement;
      if (!target || !decide(target)) return;
      invoke(event.detail === 2 ? "window:internal_toggle_maximize" : "window:start_dragging");
    },
    true,
  );
})();
