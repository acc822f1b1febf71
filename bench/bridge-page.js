// Runs in the page: `call` makes one round trip and returns its promise. Sequential
// calls give the latency percentiles; 100 kept in flight give the throughput.
// Shared by the host's bridge figure and the bare WebKitGTK program, so both are
// measured by the same code.
async function measureBridge(call, { sequential = 2000, total = 20000, inFlight = 100 } = {}) {
  for (let i = 0; i < 300; i++) await call();
  const times = new Float64Array(sequential);
  for (let i = 0; i < sequential; i++) {
    const t0 = performance.now();
    await call();
    times[i] = performance.now() - t0;
  }
  const sorted = Array.from(times).sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] * 1000;
  const mean = (sorted.reduce((a, b) => a + b, 0) / sorted.length) * 1000;
  let started = 0;
  const t0 = performance.now();
  const lane = async () => {
    while (started < total) {
      started++;
      await call();
    }
  };
  const lanes = [];
  for (let i = 0; i < inFlight; i++) lanes.push(lane());
  await Promise.all(lanes);
  const perSecond = total / ((performance.now() - t0) / 1000);
  return { p50: pct(0.5), p95: pct(0.95), mean, perSecond };
}
