// The command bridge, injected into the top-level document before its own scripts.
// It captures the message handler and a per-run key in a closure: the host answers
// only messages that carry the key, so nothing but this document can reach it.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zelvo;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = "@ZELVO_BRIDGE_KEY@";
  const invoke = (cmd, args) => {
    if (typeof cmd !== "string") return Promise.reject("invalid command name");
    let payload;
    try {
      payload = JSON.stringify({ key, cmd, args: args === undefined ? {} : args });
    } catch (_) {
      return Promise.reject("invalid args: not serialisable");
    }
    return post(payload).then((raw) => {
      const answer = JSON.parse(raw);
      if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
      throw answer && typeof answer.err === "string" ? answer.err : "bridge failure";
    });
  };
  Object.defineProperty(window, "__ZELVO__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
