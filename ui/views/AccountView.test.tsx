import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeService, type FakeService } from "../../tests/ui/fakeService";
import { SessionExpired, type OrderRecord, type UserRecord } from "../session/services/api";
import { readAppVersion } from "./account";
import { AccountView } from "./AccountView";
import { LangProvider } from "./lang";

let svc: FakeService;
let fetchOrders: FakeService["fetchOrders"];

const ME: UserRecord = {
  id: "u_demo",
  name: "demo",
  username: "demo.zelvo",
  image: null,
  verified: true,
  memberSince: "2026-11-02T10:00:00.000Z",
};

function order(over: Partial<OrderRecord> = {}): OrderRecord {
  return {
    id: "o1",
    status: "PAID",
    amountCents: 1199,
    currency: "eur",
    createdAt: "2026-12-14T09:12:00.000Z",
    game: { slug: "minecraft", name: "Minecraft" },
    plan: { name: "Pro" },
    ...over,
  } as OrderRecord;
}

async function show(me: Partial<UserRecord> = {}, lang = "fr") {
  localStorage.setItem("zelvo.lang", lang);
  const onSignOut = vi.fn();
  const r = render(
    <LangProvider>
      <AccountView me={{ ...ME, ...me }} token="zlv_t" onSignOut={onSignOut} />
    </LangProvider>,
  );
  await act(async () => {});
  return { ...r, onSignOut };
}

describe("AccountView", () => {
  beforeEach(() => {
    svc = fakeService({ fetchOrders: async () => [order()], appVersion: async () => null });
    fetchOrders = svc.fetchOrders;
  });

  it("shows the profile: name, handle, initial on the card's disc, verified badge, member since", async () => {
    await show();
    expect(fetchOrders).toHaveBeenCalledWith("zlv_t");
    expect(screen.getByText("@demo.zelvo")).toBeTruthy();
    const initial = screen.getByText("D");
    expect(initial.className).toContain("bg-night-950/35");
    expect(initial.style.width).toBe("72px");
    expect(screen.getByText("Vérifié")).toBeTruthy();
    expect(screen.getByText("2 novembre 2026")).toBeTruthy();
  });

  it.each([[undefined], [null], [""]])("shows no handle line for username %j", async (username) => {
    const { container } = await show({ username: username as string | null, verified: false });
    expect(container.textContent).not.toContain("@");
    expect(screen.getByText("Non vérifié")).toBeTruthy();
  });

  it.each([
    ["fr", "Minecraft · Pro", "Payée · 14 décembre 2026", "11,99\u00a0€"],
    ["en", "Minecraft · Pro", "Paid · 14 December 2026", "€11.99"],
  ])("writes an order row in %s", async (lang, what, line, amount) => {
    const { container } = await show({}, lang);
    const row = container.querySelector("li")!;
    const shown = (e: Element) =>
      [...e.childNodes].map((n) => (n instanceof Element && n.classList.contains("text-[0px]") ? "" : n.textContent)).join("");
    const texts = [...row.querySelectorAll("p, span")].map(shown);
    expect(texts).toContain(what);
    expect(texts).toContain(line);
    expect(texts).toContain(amount);
    // read in one run, as some engines read a list item, its parts stay apart
    expect(row.textContent).toBe(`${what}, ${line}, ${amount}`);
    expect(screen.queryByTestId("orders-loading")).toBeNull();
  });

  it("shows a cancelled order with its label and a mist-500 dot, rows in the order received", async () => {
    fetchOrders.mockResolvedValue([order({ id: "a", status: "CANCELED", amountCents: 899 }), order({ id: "b" })]);
    const { container } = await show({}, "en");
    const rows = container.querySelectorAll("li");
    expect(rows[0]!.textContent).toContain("Cancelled · ");
    expect(rows[0]!.textContent).toContain("€8.99");
    expect((rows[0]!.querySelector("[aria-hidden]") as HTMLElement).style.background).toBe("var(--color-mist-500)");
    expect(rows[1]!.textContent).toContain("Paid · ");
  });

  it.each([
    ["an empty list", () => Promise.resolve([]), "Aucune commande. Tes factures apparaîtront ici."],
    ["a failure", () => Promise.reject(new Error("HTTP 500")), "Impossible de charger tes commandes."],
  ])("shows the text for %s and no placeholder", async (_, answer, text) => {
    fetchOrders.mockImplementation(answer);
    await show();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByTestId("orders-loading")).toBeNull();
  });

  it("shows the placeholder bar while the orders are on their way", async () => {
    fetchOrders.mockReturnValue(new Promise(() => {}));
    await show();
    expect(screen.getByTestId("orders-loading")).toBeTruthy();
  });

  it("signs out from its button and on an expired session, also after it went away", async () => {
    const { onSignOut } = await show();
    fireEvent.click(screen.getByRole("button", { name: "Se déconnecter" }));
    expect(onSignOut).toHaveBeenCalledTimes(1);

    let reject!: (e: unknown) => void;
    fetchOrders.mockReturnValue(new Promise((_, r) => (reject = r)));
    const late = await show();
    late.unmount();
    await act(async () => reject(new SessionExpired()));
    expect(late.onSignOut).toHaveBeenCalledTimes(1);
  });

  it("shows dev while the service names no version", async () => {
    await show();
    expect(screen.getByTestId("app-version").textContent).toBe("dev");
  });

  it("shows the host's version once it answers", async () => {
    svc.appVersion.mockResolvedValue("0.2.3");
    await show();
    expect(screen.getByTestId("app-version").textContent).toBe("0.2.3");
  });
});

describe("readAppVersion", () => {
  it.each([
    ["the host's answer", () => Promise.resolve("0.2.3"), "0.2.3"],
    ["dev when the host fails", () => Promise.reject("denied"), "dev"],
    ["dev for an answer that is no version", () => Promise.resolve(null), "dev"],
    ["dev for an empty answer", () => Promise.resolve(""), "dev"],
  ])("gives %s", async (_, answer, expected) => {
    fakeService({ appVersion: answer });
    expect(await readAppVersion()).toBe(expected);
  });
});
