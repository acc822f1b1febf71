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
  const mapForEach = Map.prototype.forEach;
  const mapClear = Map.prototype.clear;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, "size").get;
  const MAX_BURST = 256; // the host's limit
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
  // The host's answer: the command's value, or its failure thrown.
  const decode = (raw) => {
    // WebKitGTK's host answers a lone call's null or boolean as itself.
    if (handler && (raw === null || raw === true || raw === false)) return raw;
    // A lone call's answer is text; a burst's arrives parsed, as WebView2's do.
    const answer = typeof raw === "string" ? parse(raw) : raw;
    if (answer !== null && typeof answer === "object") {
      if (hasOwn(answer, "ok")) return answer.ok;
      if (hasOwn(answer, "err") && typeof answer.err === "string") throw answer.err;
    }
    throw "bridge failure";
  };
  // One message to the host, `body` being the message after its key; its answer.
  const head = '{"key":"' + key + '",';
  const postNow = (body) => apply(postMessage, handler, [head + body]);

  // WebKitGTK: the calls made before the page yields leave as one message, a burst,
  // answered with one reply: one round trip per burst rather than per call. A call
  // still running when its burst is answered comes back later, to a pull.
  const microtask = queueMicrotask;
  const isArray = Array.isArray;
  let queued = []; // body, resolve, reject, body, resolve, reject …
  let flushing = false;
  const late = new MapOf(); // late number → [resolve, reject]
  let lateCount = 0;
  let pulling = false;
  const pull = async () => {
    pulling = true;
    while (lateCount > 0) {
      let answers;
      try {
        answers = parse(await postNow('"cmd":"__late_pull","args":{}}'));
      } catch (_) {
        answers = null;
      }
      // The host holds a pull until an answer is ready: an empty or failed one means
      // nothing more can come for them (a new document is on its way).
      if (!isArray(answers) || answers.length === 0) {
        const waiters = [];
        apply(mapForEach, late, [(w) => (waiters[waiters.length] = w)]);
        apply(mapClear, late, []);
        lateCount = 0;
        for (let i = 0; i < waiters.length; i++) waiters[i][1]("bridge failure");
        break;
      }
      for (let i = 0; i < answers.length; i++) {
        const entry = answers[i];
        const waiter = isArray(entry) ? apply(mapGet, late, [entry[0]]) : undefined;
        if (waiter === undefined) continue;
        apply(mapDelete, late, [entry[0]]);
        lateCount--;
        waiter[0](entry[1]);
      }
    }
    pulling = false;
  };
  // Sends calls[from … to) (triples) and settles each with its answer: the raw answer
  // of a lone call, the parsed envelope of a burst's.
  const sendCalls = async (calls, from, to) => {
    if (to - from === 3) {
      try {
        calls[from + 1](await postNow(calls[from]));
      } catch (e) {
        calls[from + 2](e);
      }
      return;
    }
    let text = head + '"calls":[{' + calls[from];
    for (let i = from + 3; i < to; i += 3) text += ",{" + calls[i];
    let answers;
    try {
      answers = parse(await apply(postMessage, handler, [text + "]}"]));
    } catch (e) {
      for (let i = from; i < to; i += 3) calls[i + 2](e);
      return;
    }
    for (let i = from; i < to; i += 3) {
      // Refused as a whole, the burst's answer is one envelope, every call's.
      const answer = isArray(answers) ? answers[(i - from) / 3] : answers;
      if (answer !== null && typeof answer === "object" && hasOwn(answer, "late")) {
        apply(mapSet, late, [answer.late, [calls[i + 1], calls[i + 2]]]);
        lateCount++;
      } else {
        calls[i + 1](answer);
      }
    }
    if (lateCount > 0 && !pulling) pull();
  };
  const flush = () => {
    const calls = queued;
    queued = [];
    flushing = false;
    for (let from = 0; from < calls.length; from += MAX_BURST * 3)
      sendCalls(calls, from, from + MAX_BURST * 3 < calls.length ? from + MAX_BURST * 3 : calls.length);
  };
  // Calls sent and not yet answered; while there are none the page is quiet, and a
  // call goes at once: a lone call waits for no burst.
  let inFlight = 0;
  const join = (body) =>
    new PromiseOf((resolve, reject) => {
      queued[queued.length] = body;
      queued[queued.length] = resolve;
      queued[queued.length] = reject;
      if (!flushing) {
        flushing = true;
        microtask(flush);
      }
    });
  const post = handler
    ? (body) => (inFlight === 0 && !flushing ? postNow(body) : join(body))
    : (body) => {
        const id = ++nextCall;
        return new PromiseOf((settle) => {
          apply(mapSet, waiting, [id, settle]);
          apply(postMessage, webview, [head + '"id":' + id + "," + body]);
        });
      };
  const message = (cmd, argsText) => '"cmd":' + stringify(cmd) + ',"args":' + argsText + "}";
  // The message of a call without arguments, made once per command (a few dozen).
  const bare = new MapOf();
  const bareMessage = (cmd) => {
    let body = apply(mapGet, bare, [cmd]);
    if (body === undefined) {
      body = message(cmd, "{}");
      if (apply(mapSize, bare, []) < 64) apply(mapSet, bare, [cmd, body]);
    }
    return body;
  };
  // One call: its answer, or its failure thrown. An async function answers with the
  // engine's own promises, whatever the page did to the global Promise.
  const call = async (body) => {
    const answer = post(body);
    inFlight++;
    try {
      return decode(await answer);
    } finally {
      inFlight--;
    }
  };
  const send = (cmd, argsText) => call(message(cmd, argsText));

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

  const refuse = async (why) => {
    throw why;
  };
  const invoke = (cmd, args) => {
    if (typeof cmd !== "string") return refuse("invalid command name");
    // A call without arguments (most of them) has nothing to write and no channel.
    if (args === undefined) return call(bareMessage(cmd));
    return invokeWith(cmd, args);
  };
  const invokeWith = async (cmd, args) => {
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
    // The common call, without channels, waits on the host alone.
    if (used.length === 0) return send(cmd, argsText);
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
