import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn((_cmd: string) => Promise.resolve(null));

beforeAll(() => {
  new Function(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "drag_region.js"), "utf8"))();
});

beforeEach(() => {
  invoke.mockClear();
  (window as unknown as { __ZELVO__: unknown }).__ZELVO__ = { invoke };
});

function press(html: string, selector: string, init: MouseEventInit = {}): string[] {
  invoke.mockClear();
  document.body.innerHTML = html;
  const target = document.querySelector(selector);
  if (!target) throw new Error(`no ${selector}`);
  target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1, ...init }));
  return invoke.mock.calls.map((c) => c[0]);
}

const DRAG = ["window:start_dragging"];

describe("drag regions", () => {
  // [case, document, pressed element, commands asked for]
  const cases: [string, string, string, string[]][] = [
    ["empty value, the element itself", `<div id=t data-drag-region></div>`, "#t", DRAG],
    ['"true", the element itself', `<div id=t data-drag-region="true"></div>`, "#t", DRAG],
    ["empty value, a descendant", `<div data-drag-region><span id=t>x</span></div>`, "#t", []],
    ['"true", a descendant', `<div data-drag-region="true"><p><span id=t>x</span></p></div>`, "#t", []],
    ['"deep", a descendant', `<div data-drag-region="deep"><p><span id=t>x</span></p></div>`, "#t", DRAG],
    ['"false" inside "deep"', `<div data-drag-region="deep"><p data-drag-region="false"><span id=t>x</span></p></div>`, "#t", []],
    ['"false" on the element itself', `<div id=t data-drag-region="false"></div>`, "#t", []],
    [
      '"deep" inside "false": innermost wins',
      `<div data-drag-region="false"><p data-drag-region="deep"><span id=t>x</span></p></div>`,
      "#t",
      DRAG,
    ],
    [
      '"true" descendant inside "deep" goes on outward',
      `<div data-drag-region="deep"><p data-drag-region><span id=t>x</span></p></div>`,
      "#t",
      DRAG,
    ],
    ["no attribute anywhere", `<div><span id=t>x</span></div>`, "#t", []],
    ["a button inside deep", `<header data-drag-region="deep"><button id=t>–</button></header>`, "#t", []],
    [
      "an icon inside a button inside deep",
      `<header data-drag-region="deep"><button><svg><path id=t /></svg></button></header>`,
      "#t",
      [],
    ],
    [
      "a button that carries the attribute",
      `<header data-drag-region="deep"><button id=t data-drag-region>x</button></header>`,
      "#t",
      DRAG,
    ],
    ["a link", `<div data-drag-region="deep"><a id=t href="/x">x</a></div>`, "#t", []],
    ["an input", `<div data-drag-region="deep"><input id=t></div>`, "#t", []],
    ["a select", `<div data-drag-region="deep"><select id=t></select></div>`, "#t", []],
    ["a text area", `<div data-drag-region="deep"><textarea id=t></textarea></div>`, "#t", []],
    ["a label", `<div data-drag-region="deep"><label id=t>x</label></div>`, "#t", []],
    ["a summary", `<div data-drag-region="deep"><details><summary id=t>x</summary></details></div>`, "#t", []],
    ["inside content-editable", `<div data-drag-region="deep"><div contenteditable="true"><b id=t>x</b></div></div>`, "#t", []],
    [
      "content-editable false does not block",
      `<div data-drag-region="deep"><div id=t contenteditable="false">x</div></div>`,
      "#t",
      DRAG,
    ],
    ["tab index 0", `<div data-drag-region="deep"><div id=t tabindex="0">x</div></div>`, "#t", []],
    ["tab index -1 does not block", `<div data-drag-region="deep"><div id=t tabindex="-1">x</div></div>`, "#t", DRAG],
    ...["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"].map(
      (role): [string, string, string, string[]] => [
        `role ${role}`,
        `<div data-drag-region="deep"><div id=t role="${role}">x</div></div>`,
        "#t",
        [],
      ],
    ),
    ["role presentation does not block", `<div data-drag-region="deep"><div id=t role="presentation">x</div></div>`, "#t", DRAG],
    [
      "title bar: the bar beside the minimise button",
      `<header id=t data-drag-region><span>Zelvo</span><button aria-label="min">–</button></header>`,
      "#t",
      DRAG,
    ],
    [
      "title bar: the minimise button",
      `<header data-drag-region><span>Zelvo</span><button id=t aria-label="min">–</button></header>`,
      "#t",
      [],
    ],
  ];

  it.each(cases)("%s", (_name, html, selector, expected) => {
    expect(press(html, selector)).toEqual(expected);
  });

  it("moves only with the primary button", () => {
    for (const button of [1, 2]) {
      expect(press(`<div id=t data-drag-region></div>`, "#t", { button })).toEqual([]);
    }
  });

  it("asks for the maximise toggle on a double press, and does not start a move then", () => {
    expect(press(`<div id=t data-drag-region></div>`, "#t", { detail: 2 })).toEqual(["window:internal_toggle_maximize"]);
    expect(press(`<div><span id=t></span></div>`, "#t", { detail: 2 })).toEqual([]);
  });

  it("swallows a failed window operation", async () => {
    const failing = vi.fn(() => Promise.reject("no window"));
    (window as unknown as { __ZELVO__: unknown }).__ZELVO__ = { invoke: failing };
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    document.body.innerHTML = `<div id=t data-drag-region></div>`;
    document.querySelector("#t")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    await new Promise((r) => setTimeout(r, 0));
    process.off("unhandledRejection", unhandled);
    expect(failing).toHaveBeenCalledOnce();
    expect(unhandled).not.toHaveBeenCalled();
  });
});
