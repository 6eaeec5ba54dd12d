/*
 * Builds the JavaScript that gives the page its window.__veltrane object. BridgeScript copies the
 * kBridge template, puts the self-test in place of a marker when asked, and fills the other @NAME@
 * markers with JavaScript literals. The self-test lands inside the bridge's own closure, where it
 * uses post, call and api directly, so it cannot run as a script by itself. The message keys and
 * kinds written here must stay in step with ParsePageMessage, and the envelopes read here with
 * ReplyEnvelope and PendingEnvelope.
 */
#include "desktop/bridge_script.h"

#include "common/json_writer.h"

namespace veltrane::desktop {
namespace {

// In a subframe, or without the message handler, the script returns before it defines anything.
// The reply {"call":7} and the answer for 7 may arrive in either order: whichever is first leaves
// an entry in waiting or early, and the second removes it and settles the promise. An envelope
// without a call number settles at once. emit walks a copy of the list, so a callback may register
// others meanwhile, and one that throws does not stop the rest. A drag starts at 3 pixels, both
// axes added: 1+1 is too little, 2+1 enough. Clearing press first keeps it to one message per
// press.
constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler || window.top !== window) return;
  const token = @TOKEN@;
  const stringify = JSON.stringify, parse = JSON.parse;
  const asText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  // A call's reply carries only its number; its envelope comes later through __answer.
  const waiting = new Map(), early = new Map();
  const settle = (env, resolve, reject) => { if (env.ok) resolve(env.result); else reject(env.error); };
  const post = (message) => {
    message.t = token;
    return handler.postMessage(stringify(message)).then(
      (text) => {
        const env = parse(text);
        if (typeof env.call !== 'number') { if (env.ok) return env.result; throw env.error; }
        return new Promise((resolve, reject) => {
          const answered = early.get(env.call);
          if (answered === undefined) { waiting.set(env.call, { resolve, reject }); return; }
          early.delete(env.call);
          settle(answered, resolve, reject);
        });
      },
      (e) => { throw asText(e); });
  };
  const answer = (call, text) => {
    let env;
    try { env = parse(text); } catch (e) { env = { ok: false, error: asText(e) }; }
    const waiter = waiting.get(call);
    if (waiter === undefined) {
      // An answer ahead of its reply waits for it; the shell answers no call twice, so the
      // few kept here are bounded by the calls in flight.
      early.set(call, env);
      if (early.size > 1024) early.delete(early.keys().next().value);
      return;
    }
    waiting.delete(call);
    settle(env, waiter.resolve, waiter.reject);
  };
  const call = (method, args) => {
    let a;
    try { a = stringify(args === undefined ? [] : args); } catch (e) { return Promise.reject(asText(e)); }
    return post({ k: 'call', m: String(method), a });
  };
  const listeners = new Map();
  const emit = (name, payload) => {
    const callbacks = listeners.get(name);
    if (!callbacks) return;
    let data;
    try { data = parse(payload); } catch (e) { return; }
    for (const cb of callbacks.slice()) {
      try { cb(data); } catch (e) { console.error(e); }
    }
  };
  const win = (op) => () => post({ k: 'win', op });
  const api = Object.freeze({
    call,
    on(name, cb) {
      if (typeof cb !== 'function') return;
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(cb);
    },
    off(name) { listeners.delete(String(name)); },
    win: Object.freeze({
      minimise: win('minimise'), maximise: win('maximise'), unmaximise: win('unmaximise'),
      toggleMaximise: win('toggleMaximise'), isMaximised: win('isMaximised'), quit: win('quit'),
    }),
    __emit: emit,
    __answer: answer,
  });
  Object.defineProperty(window, '__veltrane', { value: api, enumerable: false });

  // A press on an element whose --vt-drag is "drag" moves the window once the pointer has
  // travelled a few pixels, so clicks and double-clicks still reach the page.
  let press = null;
  window.addEventListener('mousedown', (e) => {
    press = null;
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    if (getComputedStyle(e.target).getPropertyValue('--vt-drag').trim() !== 'drag') return;
    press = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if ((e.buttons & 1) === 0) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 3) return;
    press = null;
    post({ k: 'drag' }).catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => { press = null; }, true);
@SELFTEST@
})();
)JS";

// Runs after the page's load event and reports through selftest messages, ending with "done" and
// either the findings or an error. The listener is registered before the "emit" step, so that no
// event is missed. With no events at all inOrder and textIntact are still true, hence the separate
// test of the count. The median is samples[15] of 30 sorted means. The frame's sandbox allows
// same-origin, which lets this script read its document, but not scripts, and scriptRan checks
// that. Events and the frame each get 10 seconds; the download is looked for up to 100 times, 50
// ms apart.
constexpr std::string_view kSelfTest = R"JS(
  const step = (op, d) => post({ k: 'selftest', op, d });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const method = @METHOD@, eventName = @EVENT@, eventCount = @COUNT@, eventText = @TEXT@ + '\uFFFD';
  const page = @PAGE@, pageText = @PAGE_TEXT@, project = @PROJECT@;
  const run = async () => {
    const out = {};
    await frames();
    await step('painted');
    try { out.method = { ok: true, name: method, result: await call(method, []) }; }
    catch (e) { out.method = { ok: false, name: method, error: e, plainString: typeof e === 'string' }; }
    try { await call('__NoSuchMethod__', []); out.unknownMethod = { rejected: false }; }
    catch (e) { out.unknownMethod = { rejected: true, plainString: typeof e === 'string', error: asText(e) }; }

    // The page's clock is coarse, so each sample is the mean of ten calls in a row.
    const samples = [];
    for (let i = 0; i < 30; i++) {
      const t0 = performance.now();
      for (let j = 0; j < 10; j++) {
        try { await call(method, []); } catch (e) { /* counted by out.method */ }
      }
      samples.push((performance.now() - t0) / 10);
    }
    samples.sort((a, b) => a - b);
    out.roundTripMedianMs = samples[samples.length >> 1];

    const received = [];
    let allArrived;
    const arrived = new Promise((r) => { allArrived = r; });
    api.on(eventName, (p) => { received.push(p); if (received.length === eventCount) allArrived(); });
    const t0 = performance.now();
    await step('emit', { count: eventCount });
    await Promise.race([arrived, sleep(10000)]);
    out.events = {
      count: received.length,
      inOrder: received.every((p, i) => p && p.seq === i),
      textIntact: received.every((p) => p && p.text === eventText),
      scriptRan: window.__vtInjected !== undefined,
      ms: performance.now() - t0,
    };
    api.off(eventName);

    try {
      const listed = await call('ListProjects', []);
      const mine = (listed || []).find((p) => p && p.name === project);
      if (mine) await call('OpenProject', [mine.id]);
    } catch (e) { /* a stand-in bound object keeps no projects */ }
    out.localHtml = await new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-same-origin');
      f.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border:0;opacity:0';
      const timer = setTimeout(() => resolve({ reached: false, error: 'timeout' }), 10000);
      f.onload = () => {
        clearTimeout(timer);
        try {
          const doc = f.contentDocument;
          resolve({
            reached: !!doc,
            text: (doc && doc.querySelector('[data-paragraph-id]')?.textContent.trim().slice(0, 200)) ?? '',
            scriptRan: !!f.contentWindow.__vtFrameScript,
            bridgeInFrame: f.contentWindow.__veltrane !== undefined,
          });
        } catch (e) { resolve({ reached: false, error: asText(e) }); }
        f.remove();
      };
      f.src = page;
      document.body.appendChild(f);
    });

    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['veltrane'], { type: 'application/octet-stream' }));
    a.download = '../../自检 下载.xlsx';
    document.body.appendChild(a);
    a.click();
    a.remove();
    out.download = { saved: [] };
    for (let i = 0; i < 100 && out.download.saved.length === 0; i++) {
      await sleep(50);
      out.download.saved = await step('downloads');
    }

    out.passed = {
      method: out.method.ok,
      unknownMethod: out.unknownMethod.rejected && out.unknownMethod.plainString,
      events: out.events.count === eventCount && out.events.inOrder && out.events.textIntact && !out.events.scriptRan,
      // The page's own text: a "404 page not found" in the frame is no served page.
      localHtml: out.localHtml.reached && out.localHtml.text === pageText && !out.localHtml.scriptRan &&
        !out.localHtml.bridgeInFrame,
      download: out.download.saved.length === 1,
    };
    await step('done', out);
  };
  const start = () => { run().catch((e) => step('done', { error: asText(e) })); };
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start);
)JS";

// Gives a complete literal, quotes included, which is why the templates write their markers
// without quotes. A JSON string is also a valid JavaScript string. HTML escaping is requested on
// top of the JSON escaping.
std::string JsString(std::string_view s) {
  std::string out;
  common::AppendJsonString(out, s, /*escape_html=*/true);
  return out;
}

// The key must not be empty: an empty one is found at every position, even at the end of the text,
// and the loop would never finish.
void ReplaceAll(std::string& text, std::string_view key, std::string_view value) {
  // The search resumes behind the inserted value: a 7-character key at 10 replaced by 3 characters
  // continues at 13. A value that contains its own key is therefore not expanded again, which
  // could otherwise go on forever.
  for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
    text.replace(pos, key.size(), value);
  }
}

}  // namespace

// The result holds the token in plain text, so it belongs only where the token may be known.
std::string BridgeScript(std::string_view token, bool self_test) {
  std::string script(kBridge);
  // Without the self-test this stays empty: the replacements on it find nothing, and its marker in
  // the bridge simply disappears.
  std::string test = self_test ? std::string(kSelfTest) : std::string();
  ReplaceAll(test, "@METHOD@", JsString(kSelfTestMethod));
  ReplaceAll(test, "@EVENT@", JsString(kSelfTestEvent));
  // Inserted as a bare number, since the script compares it with === against a length; a quoted
  // "5" would never equal 5.
  ReplaceAll(test, "@COUNT@", std::to_string(kSelfTestEventCount));
  ReplaceAll(test, "@TEXT@", JsString(kSelfTestEventText));
  ReplaceAll(test, "@PAGE@", JsString(kSelfTestPage));
  // The closing @ is part of each key, so "@PAGE@" does not match inside "@PAGE_TEXT@", nor does
  // "@TEXT@", and the order of these calls does not matter for the template.
  ReplaceAll(test, "@PAGE_TEXT@", JsString(kSelfTestPageText));
  ReplaceAll(test, "@PROJECT@", JsString(kSelfTestProject));
  // The test's own markers have to be filled by now, as the calls below look only for the two that
  // remain. Those calls also scan the spliced text, so no self-test value may contain "@HANDLER@"
  // or "@TOKEN@".
  ReplaceAll(script, "@SELFTEST@", test);
  ReplaceAll(script, "@HANDLER@", JsString(kMessageHandler));
  // Coming last, the token's text is not searched for any other marker.
  ReplaceAll(script, "@TOKEN@", JsString(token));
  return script;
}

}  // namespace veltrane::desktop
