// Runs in the page: one round of the bridge benchmark. `call` makes one round trip and
// returns its promise. Warm-up calls, then sequential calls (their arrival times at the
// program give the latency), then `total` calls with `inFlight` kept in flight (the
// throughput). Every program measured runs this same code, so each page does the same
// work. The page's own timings are a cross-check of the programs' arrival times.
async function bridgeRound(call, { warm, sequential, total, inFlight }) {
  for (let i = 0; i < warm; i++) await call();
  const t0 = performance.now();
  for (let i = 0; i < sequential; i++) await call();
  const t1 = performance.now();
  let started = 0;
  const lane = async () => {
    while (started < total) {
      started++;
      await call();
    }
  };
  const lanes = [];
  for (let i = 0; i < inFlight; i++) lanes.push(lane());
  await Promise.all(lanes);
  const t2 = performance.now();
  return { sequentialMean: ((t1 - t0) / sequential) * 1000, perSecond: total / ((t2 - t1) / 1000) };
}
