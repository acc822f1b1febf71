import { describe, expect, test } from "vitest";
import { render } from "@testing-library/react";
import { Avatar, initialOf } from "./Avatar";

describe("Avatar", () => {
  test("without an image: a disc with the upper-case initial at 0.4 × size", () => {
    const { container } = render(<Avatar name="ada" size={72} />);
    const disc = container.firstElementChild as HTMLElement;
    expect(disc.textContent).toBe("A");
    expect(disc.style.fontSize).toBe("28.8px");
    expect(disc.style.width).toBe("72px");
    expect(disc.className).toContain("bg-peri-500");
    const peri = render(<Avatar name="ada" size={72} onPeri />).container.firstElementChild as HTMLElement;
    expect(peri.className).toContain("bg-night-950/35");
  });

  test("with an image: a round image with an empty alternative text", () => {
    const { container } = render(<Avatar name="ada" image="https://cdn.discordapp.com/a.png" size={40} />);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("alt")).toBe("");
    expect(img.getAttribute("src")).toBe("https://cdn.discordapp.com/a.png");
  });

  test.each([
    ["élodie", "É"],
    ["  zoé", "Z"],
    ["𝒜lice", "𝒜"],
    ["", ""],
  ])("initial of %j is %j", (name, want) => {
    expect(initialOf(name)).toBe(want);
  });
});
