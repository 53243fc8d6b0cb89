window.PROBE_STATIC = true;

const EXPECTED_PORT = document.body.dataset.port;
const PASS = "#00a050", PASS_SKIPPED = "#0050a0", FAIL = "#c02020";
const out = document.getElementById("out");
let failed = 0, skipped = 0;

function note(name, ok, detail) {
  if (ok === "skip") skipped++;
  else if (!ok) failed++;
  out.textContent += (ok === "skip" ? "skip " : ok ? "ok   " : "FAIL ") + name +
                     (detail === undefined ? "" : ": " + detail) + "\n";
}

async function envelope(res) {
  const body = await res.json();
  return res.status === 200 && typeof body.success === "boolean";
}

function pngBlob() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 4;
  canvas.getContext("2d").fillRect(0, 0, 4, 4);
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

function firstEvent(url, ms) {
  return new Promise((resolve) => {
    const source = new EventSource(url);
    const timer = setTimeout(() => { source.close(); resolve(null); }, ms);
    source.onmessage = (event) => { clearTimeout(timer); source.close(); resolve(event.data); };
  });
}

async function run() {
  note("address", location.hostname === "127.0.0.1" && location.port === EXPECTED_PORT,
       location.href);
  note("static script", window.PROBE_STATIC === true);

  let res = await fetch("/api/settings");
  note("fetch GET", await envelope(res), res.status);

  res = await fetch("/api/steam/validate", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({path: "/nonexistent/tarnwick-probe"}),
  });
  note("fetch POST JSON", await envelope(res), res.status);

  // A stored upload must have arrived whole.
  const blob = await pngBlob();
  const form = new FormData();
  form.append("file", blob, "probe.png");
  res = await fetch("/api/backgrounds/upload", {method: "POST", body: form});
  const stored = await res.json();
  note("multipart upload",
       res.status === 200 && typeof stored.success === "boolean" &&
           (!stored.success || stored.data.size === blob.size),
       res.status + " " + JSON.stringify(stored).slice(0, 80));

  // The event stream: only a route that answers with a stream can be followed.
  const abort = new AbortController();
  res = await fetch("/api/logs", {signal: abort.signal});
  const type = res.headers.get("Content-Type") || "";
  abort.abort();
  if (type.startsWith("text/event-stream")) {
    const data = await firstEvent("/api/logs", 5000);
    let parsed = false;
    try { parsed = data !== null && typeof JSON.parse(data) === "object"; } catch (e) {}
    note("event stream", parsed, data === null ? "no event" : data.slice(0, 60));
  } else {
    note("event stream", "skip", "/api/logs answers " + (type || "nothing") + ", not a stream");
  }
}

run().catch((e) => note("probe", false, String(e))).finally(() => {
  document.body.style.background = failed ? FAIL : skipped ? PASS_SKIPPED : PASS;
});
