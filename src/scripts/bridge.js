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
  const send = (cmd, args) => post(JSON.stringify({ key, cmd, args })).then((raw) => {
    const answer = JSON.parse(raw);
    if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
    throw answer && typeof answer.err === "string" ? answer.err : "bridge failure";
  });

  // Channels carry a command's messages (download progress) to the page. Each has an
  // id unique to this document; once passed to a call, its messages are pulled from
  // the host in order until the host closes it, which happens when the call answers.
  const channels = new WeakMap();
  const prefix = Math.random().toString(36).slice(2);
  let nextChannel = 0;
  const drain = (channel, id) =>
    send("__channel_pull", { id }).then(
      (batch) => {
        for (const message of batch.messages) {
          try {
            if (typeof channel.onmessage === "function") channel.onmessage(message);
          } catch (e) {
            setTimeout(() => { throw e; });
          }
        }
        return batch.closed ? undefined : drain(channel, id);
      },
      () => undefined,
    );
  const channel = (onmessage) => {
    const c = { onmessage };
    channels.set(c, prefix + "." + ++nextChannel);
    return c;
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== "string") return Promise.reject("invalid command name");
    const used = [];
    let payload;
    try {
      payload = args === undefined ? {} : JSON.parse(JSON.stringify(args, (_, v) => {
        const id = v !== null && typeof v === "object" ? channels.get(v) : undefined;
        if (id === undefined) return v;
        used.push([v, id]);
        return { __zelvoChannel: id };
      }));
    } catch (_) {
      return Promise.reject("invalid args: not serialisable");
    }
    const answer = send(cmd, payload);
    if (used.length === 0) return answer;
    const drained = Promise.all(used.map(([c, id]) => drain(c, id)));
    // The call settles after its channel's last messages have been handed over.
    return answer.then(
      (v) => drained.then(() => v),
      (e) => drained.then(() => { throw e; }),
    );
  };
  Object.defineProperty(window, "__ZELVO__", {
    value: Object.freeze({ invoke, channel }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
