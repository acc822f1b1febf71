import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn((_cmd: string, _args?: unknown) => Promise.resolve(null));
let cancelledBefore = false;
// Registered after the script's own listener, so it sees the script's decision; it
// then cancels every click so that jsdom never tries to navigate.
const settle = (e: Event) => {
  cancelledBefore = e.defaultPrevented;
  e.preventDefault();
};

beforeAll(() => {
  new Function(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "open_links.js"), "utf8"))();
  window.addEventListener("click", settle);
});
afterAll(() => window.removeEventListener("click", settle));

beforeEach(() => {
  (window as unknown as { __ZELVO__: unknown }).__ZELVO__ = { invoke };
});

// The address handed to the opener, or null when the click was left to the page.
function click(html: string, init: MouseEventInit = {}, selector = "#t"): string | null {
  invoke.mockClear();
  cancelledBefore = false;
  document.head.innerHTML = "";
  document.body.innerHTML = html;
  const base = document.body.querySelector("base");
  if (base) document.head.appendChild(base);
  const target = document.querySelector(selector)!;
  target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
  const calls = invoke.mock.calls;
  expect(cancelledBefore).toBe(calls.length > 0);
  if (calls.length === 0) return null;
  expect(calls).toHaveLength(1);
  expect(calls[0]![0]).toBe("opener:open_url");
  return (calls[0]![1] as { url: string }).url;
}

const SITE = "http://localhost:3000/jeux/rust";

describe("link clicks", () => {
  // [case, document, event, address handed over or null]
  const cases: [string, string, MouseEventInit, string | null][] = [
    ["target _blank", `<a id=t href="${SITE}" target="_blank">x</a>`, {}, SITE],
    ["target _BLANK, any case", `<a id=t href="${SITE}" target="_BLANK">x</a>`, {}, SITE],
    ["a plain link is the page's", `<a id=t href="${SITE}">x</a>`, {}, null],
    ["target _self is the page's", `<a id=t href="${SITE}" target="_self">x</a>`, {}, null],
    ["ctrl on a plain link", `<a id=t href="${SITE}">x</a>`, { ctrlKey: true }, SITE],
    ["shift on a plain link", `<a id=t href="${SITE}">x</a>`, { shiftKey: true }, SITE],
    ["meta on a _blank link", `<a id=t href="${SITE}" target="_blank">x</a>`, { metaKey: true }, null],
    ["alt on a _blank link", `<a id=t href="${SITE}" target="_blank">x</a>`, { altKey: true }, null],
    ["ctrl with alt", `<a id=t href="${SITE}">x</a>`, { ctrlKey: true, altKey: true }, null],
    ["middle button", `<a id=t href="${SITE}" target="_blank">x</a>`, { button: 1 }, null],
    ["the base target", `<base target="_blank"><a id=t href="${SITE}">x</a>`, {}, SITE],
    ["own target beats the base target", `<base target="_blank"><a id=t href="${SITE}" target="_self">x</a>`, {}, null],
    ["a press inside the link", `<a href="${SITE}" target="_blank"><span><b id=t>x</b></span></a>`, {}, SITE],
    ["an area of an image map", `<map><area id=t href="${SITE}" target="_blank"></map>`, {}, SITE],
    [
      "a relative address is resolved",
      `<a id=t href="/login?next=%2Fdashboard" target="_blank">x</a>`,
      {},
      `${location.origin}/login?next=%2Fdashboard`,
    ],
    ["https", `<a id=t href="https://zelvo.gg/" target="_blank">x</a>`, {}, "https://zelvo.gg/"],
    ["mailto", `<a id=t href="mailto:aide@zelvo.gg" target="_blank">x</a>`, {}, "mailto:aide@zelvo.gg"],
    ["tel", `<a id=t href="tel:+33100000000" target="_blank">x</a>`, {}, "tel:+33100000000"],
    ["javascript is never handed over", `<a id=t href="javascript:void(0)" target="_blank">x</a>`, {}, null],
    ["file is never handed over", `<a id=t href="file:///etc/passwd" target="_blank">x</a>`, {}, null],
    ["ftp is never handed over", `<a id=t href="ftp://zelvo.gg/x" target="_blank">x</a>`, {}, null],
    ["no href", `<a id=t target="_blank">x</a>`, {}, null],
    ["not a link", `<div target="_blank"><span id=t>x</span></div>`, {}, null],
  ];

  it.each(cases)("%s", (_name, html, init, expected) => {
    expect(click(html, init)).toBe(expected);
  });

  it("leaves a click the page already cancelled alone", () => {
    const cancel = (e: Event) => e.preventDefault();
    document.body.addEventListener("click", cancel);
    try {
      invoke.mockClear();
      document.body.innerHTML = `<a id=t href="${SITE}" target="_blank">x</a>`;
      document.querySelector("#t")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
      expect(invoke).not.toHaveBeenCalled();
    } finally {
      document.body.removeEventListener("click", cancel);
    }
  });
});
