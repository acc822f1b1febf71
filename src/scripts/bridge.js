// The command bridge, injected into the top-level document before its own scripts.
// It captures the message handler and a per-run key in a closure: the host answers
// only messages that carry the key, so nothing but this document can reach it.
//
// Page scripts run after this one and may replace any built-in (JSON.stringify,
// Promise.prototype.then, Function.prototype.call, Object.prototype.toJSON …). So
// every built-in used here is taken now, and the key never sits in an object that
// page code could be handed: the message is put together as text.
//
// Two transports, one script: WebKitGTK's message handler answers each message
// itself; WebView2's window.chrome.webview has no answer, so each call carries a
// number and the host's answer comes back as a "message" event carrying it.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zelvo;
  const webview = !handler && window.chrome && window.chrome.webview;
  if (!handler && !webview) return;
  const apply = Reflect.apply;
  const postMessage = (handler || webview).postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.hasOwn;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const WeakMapOf = WeakMap;
  const weakGet = WeakMap.prototype.get;
  const weakSet = WeakMap.prototype.set;
  const random = Math.random;
  const floor = Math.floor;
  const later = setTimeout;
  const key = "@ZELVO_BRIDGE_KEY@";

  // WebView2: calls waiting for their answer, by number.
  const PromiseOf = Promise;
  const MapOf = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const waiting = new MapOf();
  let nextCall = 0;
  if (webview) {
    const listen = webview.addEventListener;
    apply(listen, webview, [
      "message",
      (event) => {
        const raw = event.data;
        if (typeof raw !== "string") return;
        let answer;
        try {
          answer = parse(raw);
        } catch (_) {
          return;
        }
        if (answer === null || typeof answer !== "object") return;
        const settle = apply(mapGet, waiting, [answer.id]);
        if (settle === undefined) return;
        apply(mapDelete, waiting, [answer.id]);
        settle(answer);
      },
    ]);
  }
  // The host's answer: the command's value, or its failure thrown. WebKitGTK answers
  // with text; WebView2's answers arrive already parsed by the listener above.
  const decode = (raw) => {
    const answer = typeof raw === "string" ? parse(raw) : webview ? raw : null;
    if (answer !== null && typeof answer === "object") {
      if (hasOwn(answer, "ok")) return answer.ok;
      if (hasOwn(answer, "err") && typeof answer.err === "string") throw answer.err;
    }
    throw "bridge failure";
  };
  // One message to the host, `body` being the message after its key; its answer.
  const head = '{"key":"' + key + '",';
  const post = handler
    ? (body) => apply(postMessage, handler, [head + body])
    : (body) => {
        const id = ++nextCall;
        return new PromiseOf((settle) => {
          apply(mapSet, waiting, [id, settle]);
          apply(postMessage, webview, [head + '"id":' + id + "," + body]);
        });
      };
  const message = (cmd, argsText) => '"cmd":' + stringify(cmd) + ',"args":' + argsText + "}";
  // An async function answers with the engine's own promises, whatever the page
  // did to the global Promise.
  const send = async (cmd, argsText) => decode(await post(message(cmd, argsText)));

  // Channels carry a command's messages (download progress) to the page, in order.
  // Each has an id unique to this document; once passed to a call, its messages are
  // pulled until the host closes it, which it does when the call answers.
  const channels = new WeakMapOf();
  const prefix = "" + floor(apply(random, Math, []) * 1e15);
  let nextChannel = 0;
  const drain = async (channel, id) => {
    for (;;) {
      let batch;
      try {
        batch = await send("__channel_pull", stringify({ id }));
      } catch (_) {
        return;
      }
      const messages = batch.messages;
      for (let i = 0; i < messages.length; i++) {
        try {
          const onmessage = channel.onmessage;
          if (typeof onmessage === "function") apply(onmessage, channel, [messages[i]]);
        } catch (e) {
          later(() => {
            throw e;
          }, 0);
        }
      }
      if (batch.closed) return;
    }
  };
  const channel = (onmessage) => {
    const c = { onmessage };
    apply(weakSet, channels, [c, prefix + "." + ++nextChannel]);
    return c;
  };

  const invoke = async (cmd, args) => {
    if (typeof cmd !== "string") throw "invalid command name";
    // A call without arguments (most of them) has nothing to write and no channel.
    if (args === undefined) return decode(await post(message(cmd, "{}")));
    const used = []; // channel, id, channel, id …
    let argsText;
    try {
      // Only the page's own values pass through stringify (their toJSON is theirs).
      argsText = stringify(args, (_, v) => {
        const id = v !== null && typeof v === "object" ? apply(weakGet, channels, [v]) : undefined;
        if (id === undefined) return v;
        used[used.length] = v;
        used[used.length] = id;
        return { __zelvoChannel: id };
      });
    } catch (_) {
      throw "invalid args: not serialisable";
    }
    if (typeof argsText !== "string") throw "invalid args: not serialisable";
    // The common call, without channels, waits on the host alone: one async step.
    if (used.length === 0) return decode(await post(message(cmd, argsText)));
    const answer = send(cmd, argsText);
    const drains = [];
    for (let i = 0; i < used.length; i += 2) drains[drains.length] = drain(used[i], used[i + 1]);
    // The call settles after its channels' last messages have been handed over.
    let result;
    let failure;
    let failed = false;
    try {
      result = await answer;
    } catch (e) {
      failed = true;
      failure = e;
    }
    for (let i = 0; i < drains.length; i++) await drains[i];
    if (failed) throw failure;
    return result;
  };
  defineProperty(window, "__ZELVO__", {
    value: freeze({ invoke, channel }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
