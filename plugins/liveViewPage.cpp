// The page at /: the live picture, scaled to the window, and the driver's state.
#include "liveViewServer.h"

namespace kplugins {

namespace {

// Pictures come by fetch (/frame.jpg?after=N waits for the next one), so a slow browser
// takes fewer of them rather than falling behind; the status is polled twice a second.
// The first status is written into the page, so its first paint already shows it.
const char *const pageHead = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Korvane live view</title>
<style>
html, body { margin: 0; height: 100%; background: #1e1e1e; color: #e8e8e8;
  font: 14px/1.4 "DejaVu Sans", sans-serif; }
body { display: flex; flex-direction: column; }
header { display: flex; flex-wrap: wrap; gap: 6px 18px; padding: 8px 12px; background: #2c2c2c;
  border-bottom: 1px solid #444; align-items: baseline; }
header b { color: #9cc8ff; font-weight: normal; margin-right: 4px; }
#frameBox { min-width: 9em; font-size: 16px; }
#frame { font-weight: bold; color: #fff; }
#status.Error, #status.Disconnected { color: #ff7a7a; }
#status.Acquire { color: #8fe08f; }
#view { flex: 1; min-height: 0; position: relative; }
#live { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: contain; }
#controls { padding: 6px 12px; background: #2c2c2c; border-top: 1px solid #444; display: none; gap: 8px; }
#controls input { width: 6em; }
#note { color: #ffb060; }
</style></head>
<body>
<header>
  <span id="frameBox"><b>frame</b><span id="frame">-</span></span>
  <span><b>frames/s</b><span id="fps">-</span></span>
  <span><b>size</b><span id="size">-</span></span>
  <span><b>pixels</b><span id="format">-</span></span>
  <span><b>colour</b><span id="color">-</span></span>
  <span><b>status</b><span id="status">-</span></span>
  <span><b>message</b><span id="message">-</span></span>
  <span><b>port</b><span id="port">-</span></span>
  <span id="note"></span>
</header>
<div id="view"><img id="live" src="/snapshot.jpg" alt="no image yet"></div>
<div id="controls">
  <button id="start">Start</button><button id="stop">Stop</button>
  <label>exposure s <input id="exposure"></label><button id="setExposure">Set</button>
  <label>period s <input id="period"></label><button id="setPeriod">Set</button>
  <span id="answer"></span>
</div>
<script>
const initial = )HTML";

// Starts with the semicolon that ends the "const initial =" of pageHead. show() reads view and
// framesPerSecond (a number or null) unchecked, and driver too when controls is set. Its first
// call is outside any try, so a status without them would stop the script before the load handler
// is registered and neither loop would run. In the polling loop the same error is swallowed and
// the next poll tries again. While an input has the focus, the control fields are not refreshed,
// so typing is not overwritten.
const char *const pageTail = R"HTML(;
const $ = id => document.getElementById(id);
function show(s) {
  const im = s.image;
  if (im && im.frame !== undefined) $("frame").textContent = im.frame;
  $("fps").textContent = s.framesPerSecond === null ? "-" : s.framesPerSecond.toFixed(1);
  if (im && im.width) {
    $("size").textContent = im.width + " \u00d7 " + im.height;
    $("format").textContent = im.pixelFormat + " (" + im.dataType + ", " + im.bitsPerSample + " bits)";
    $("color").textContent = im.colorMode;
  }
  $("status").textContent = s.status;
  $("status").className = s.status;
  $("message").textContent = s.statusMessage || "-";
  $("port").textContent = s.port;
  const v = s.view;
  $("note").textContent = v.skipped + v.streamSkipped > 0 ?
      "skipped " + v.skipped + " frames (" + v.streamSkipped + " not sent to slow streams)" : "";
  if (s.controls && document.activeElement.tagName !== "INPUT") {
    $("controls").style.display = "flex";
    if (s.driver.ACQ_TIME !== undefined) $("exposure").value = s.driver.ACQ_TIME;
    if (s.driver.ACQ_PERIOD !== undefined) $("period").value = s.driver.ACQ_PERIOD;
  }
}
show(initial);
async function pollStatus() {
  for (;;) {
    try { show(await (await fetch("/status.json", {cache: "no-store"})).json()); } catch (e) {}
    await new Promise(r => setTimeout(r, 500));
  }
}
async function pictures() {
  let after = 0, url = null;
  for (;;) {
    try {
      const r = await fetch("/frame.jpg?after=" + after, {cache: "no-store"});
      if (r.status === 200) {
        const seq = Number(r.headers.get("X-Sequence"));
        const blob = await r.blob();
        const next = URL.createObjectURL(blob);
        await new Promise(done => { $("live").onload = done; $("live").onerror = done; $("live").src = next; });
        if (url) URL.revokeObjectURL(url);
        url = next;
        if (seq > 0) after = seq; else await new Promise(r => setTimeout(r, 1000));
        const f = r.headers.get("X-Frame");
        if (f !== null) $("frame").textContent = f;
      } else if (r.status !== 204) {
        await new Promise(r => setTimeout(r, 1000));
      }
    } catch (e) { await new Promise(r => setTimeout(r, 1000)); }
  }
}
async function control(path) {
  const r = await fetch(path, {method: "POST", headers: {"X-Korvane-Control": "1"}});
  $("answer").textContent = await r.text();
}
$("start").onclick = () => control("/control/acquire?value=1");
$("stop").onclick = () => control("/control/acquire?value=0");
$("setExposure").onclick = () => control("/control/exposure?seconds=" + encodeURIComponent($("exposure").value));
$("setPeriod").onclick = () => control("/control/period?seconds=" + encodeURIComponent($("period").value));
window.addEventListener("load", () => { pollStatus(); pictures(); });
</script>
</body></html>
)HTML";

} // namespace

// Builds the whole page around one status, which must be a complete JSON value: it becomes the
// right-hand side of a script statement, and empty or cut-off text would be a syntax error that
// keeps the entire script from running. After that the page lives by its own requests. pictures()
// asks for one frame at a time, passing the last sequence number it showed, and waits for the
// image to load before asking again. It repeats at once after a 204 but pauses a second after
// other failures, or when a picture carries no sequence number to advance by.
std::string liveViewPage(const std::string &statusJson)
{
    // "</" cannot end the script early: JSON text may hold a status message with "</script>".
    std::string safe;
    // Replaces each "<", not just those before a slash, which also covers "<!--". The result is
    // still valid JSON with the same meaning, because "<" can occur only inside strings, where the
    // escape reads back as that character. The doubled backslash in the literal puts a single one
    // into the page.
    for (size_t i = 0; i < statusJson.size(); i++) {
        if (statusJson[i] == '<')
            safe += "\\u003c";
        else
            safe += statusJson[i];
    }
    // The pieces must join in this order with nothing between them: {"port":"A"} gives const
    // initial = {"port":"A"}; in the script. Text outside ASCII passes through unchanged, so it
    // has to be UTF-8, the charset the page declares.
    return std::string(pageHead) + safe + pageTail;
}

} // namespace kplugins
