import { describe, expect, it, vi } from "vitest";
import { createDemo, DEMO_CATALOG, MOCK_TOKEN_KEY } from "./demo";

function demoWith(query = "") {
  let search = query;
  const store = new Map<string, string>();
  const openTab = vi.fn();
  const demo = createDemo({
    search: () => search,
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    },
    openTab,
  });
  return { demo, store, openTab, setSearch: (q: string) => (search = q) };
}

async function pollStates(demo: ReturnType<typeof createDemo>, n: number) {
  const out: string[] = [];
  for (let i = 0; i < n; i++) out.push((await demo.pollDeviceToken("any")).state);
  return out;
}

describe("demo sign-in", () => {
  it("approves at the fourth poll of the page, then at every poll: the count never resets", async () => {
    const { demo } = demoWith();
    expect(await pollStates(demo, 4)).toEqual(["pending", "pending", "pending", "ok"]);
    await demo.signOutAtService("zlv_demo");
    expect(await demo.pollDeviceToken("any")).toEqual({ state: "ok", token: "zlv_demo" });
  });

  it("mock=wait is read at every poll", async () => {
    const { demo, setSearch } = demoWith("?mock=wait");
    expect(await pollStates(demo, 6)).toEqual(Array(6).fill("pending"));
    setSearch("");
    expect(await pollStates(demo, 1)).toEqual(["ok"]);
  });

  it("the device login points at the service's approval page with its code", async () => {
    const login = await demoWith().demo.startDeviceLogin();
    expect(login.user_code).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(login.verification_uri_complete).toBe("http://localhost:3000/desktop?code=" + login.user_code);
    expect([login.expires_in, login.interval]).toEqual([600, 3]);
  });
});

describe("demo records", () => {
  it("three servers and three orders, or none with mock=empty (read once)", async () => {
    const full = demoWith();
    expect((await full.demo.fetchServers("t")).map((s) => s.id)).toEqual(["s1", "s2", "s3"]);
    expect((await full.demo.fetchOrders("t")).map((o) => o.id)).toEqual(["o3", "o1", "o2"]);
    expect((await full.demo.fetchServers("t"))[0]?.address).toBe("play.localhost:25565");
    const empty = demoWith("?mock=empty&tab=offers");
    empty.setSearch("");
    expect(await empty.demo.fetchServers("t")).toEqual([]);
    expect(await empty.demo.fetchOrders("t")).toEqual([]);
  });

  it("answers fresh copies, so a caller's change does not leak into the next answer", async () => {
    const { demo } = demoWith();
    (await demo.fetchCatalog())[0]!.plans.length = 0;
    (await demo.fetchMe("t")).name = "changed";
    expect((await demo.fetchCatalog())[0]?.plans).toHaveLength(3);
    expect((await demo.fetchMe("t")).name).toBe("Demo");
  });

  it("the catalogue's game pages and the one popular plan of each game", () => {
    expect(DEMO_CATALOG.map((g) => g.url)).toEqual(
      ["minecraft", "cs2", "rust", "valheim", "palworld"].map((s) => "http://localhost:3000/jeux/" + s),
    );
    expect(DEMO_CATALOG.map((g) => g.plans.filter((p) => p.popular).map((p) => p.slug))).toEqual([
      ["pro"],
      ["community"],
      ["large"],
      ["clan"],
      ["guild"],
    ]);
  });

  it("an authorised read of another path fails with mock: and the path", async () => {
    await expect(demoWith().demo.get("/invoices")).rejects.toThrow("mock: /invoices");
  });
});

describe("demo session and window", () => {
  it("keeps the token under zelvo.mock.token, whatever its form", async () => {
    const { demo, store } = demoWith();
    expect(await demo.readToken()).toBeNull();
    await demo.storeToken("not-a-zlv-token");
    expect(store.get(MOCK_TOKEN_KEY)).toBe("not-a-zlv-token");
    await demo.signOutAtService("");
    expect(store.has(MOCK_TOKEN_KEY)).toBe(false);
    await demo.storeToken("zlv_demo");
    await demo.clearToken();
    expect(await demo.readToken()).toBeNull();
  });
});
