import { expect, test } from "vitest";
import { render } from "@testing-library/react";
import { GameMark } from "./GameMark";
import { ToyAnchor } from "./ToyAnchor";

test.each([
  [{ slug: "rust" }, { "data-toy-card": "rust" }, "text-white"],
  [{ slug: "rust", kind: "hero", tone: "dark", turn: true }, { "data-toy-hero": "rust", "data-toy-turn": "" }, "text-night-900"],
] as const)("anchor %o carries the contract attributes", (props, attrs, colour) => {
  const { container } = render(<ToyAnchor {...props} className="w-24" />);
  const el = container.firstElementChild as HTMLElement;
  const own = Object.fromEntries([...el.attributes].filter((a) => a.name.startsWith("data-")).map((a) => [a.name, a.value]));
  expect(own).toEqual(attrs);
  expect(el.getAttribute("aria-hidden")).toBe("true");
  expect(el.style.aspectRatio).toMatch(/^1( \/ 1)?$/);
  expect(el.className).toBe("w-24");
  const mark = el.firstElementChild!;
  expect(el.children).toHaveLength(1);
  expect(mark.getAttribute("class")).toContain("toy-fallback");
  expect(mark.getAttribute("class")).toContain(colour);
});

test("a mark passes attributes through and draws the crosshair for a slug it doesn't know", () => {
  const unknown = render(<GameMark slug="tetris" width={14} />).container.innerHTML;
  const cs2 = render(<GameMark slug="cs2" width={14} />).container.innerHTML;
  expect(unknown).toBe(cs2);
  expect(unknown).toContain('width="14"');
  expect(unknown).toContain('aria-hidden="true"');
  expect(render(<GameMark slug="palworld" />).container.querySelectorAll("ellipse")).toHaveLength(4);
});
