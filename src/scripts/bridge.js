// The command bridge, injected into the top-level document before its own scripts.
// It captures the message handler and a per-run key in a closure: the host answers
// only messages that carry the key, so nothing but this document can reach it.
//
// Page scripts run after this one and may replace any built-in (JSON.stringify,
// Promise.prototype.then, Function.prototype.call, Object.prototype.toJSON …). So
// every built-in used here is taken now, and the key never sits in an object that
// page code could be handed: the message is put together as text.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zelvo;
  if (!handler) return;
  const apply = Reflect.apply;
  const postMessage = handler.postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.hasOwn;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const key = "@ZELVO_BRIDGE_KEY@";

  // An async function answers with the engine's own promises, whatever the page
  // did to the global Promise.
  const invoke = async (cmd, args) => {
    if (typeof cmd !== "string") throw "invalid command name";
    let argsText;
    try {
      // Only the page's own values pass through stringify (their toJSON is theirs).
      argsText = args === undefined ? "{}" : stringify(args);
    } catch (_) {
      throw "invalid args: not serialisable";
    }
    if (typeof argsText !== "string") throw "invalid args: not serialisable";
    const payload = '{"key":"' + key + '","cmd":' + stringify(cmd) + ',"args":' + argsText + "}";
    const raw = await apply(postMessage, handler, [payload]);
    const answer = typeof raw === "string" ? parse(raw) : null;
    if (answer !== null && typeof answer === "object") {
      if (hasOwn(answer, "ok")) return answer.ok;
      if (hasOwn(answer, "err") && typeof answer.err === "string") throw answer.err;
    }
    throw "bridge failure";
  };
  defineProperty(window, "__ZELVO__", {
    value: freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
