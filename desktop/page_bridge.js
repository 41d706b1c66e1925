// The page side of the bridge, injected into the app's own page before its script runs:
// window.orvane.App.<Method>(...args) as promises, window.orvane.events.on(name, handler) and
// window.orvane.clipboard.writeText(text). A call goes to the program as the JSON text
// {"id", "method", "args"}. WebKit (Linux) takes it through its script message handler and
// answers by evaluating __orvaneSettle / __orvaneEmit; WebView2 (Windows) takes it through
// chrome.webview and answers with web messages {"settle": id, "ok", "value"} and
// {"event": name, "args": [...]}.
(function () {
  'use strict';
  if (window.orvane) return;
  var webview = window.chrome && window.chrome.webview;
  var post = webview
    ? function (text) { webview.postMessage(text); }
    : function (text) { window.webkit.messageHandlers.orvane.postMessage(text); };
  var pending = new Map();
  var nextId = 1;
  var handlers = {};
  function call(method, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(JSON.stringify({ id: id, method: method, args: args }));
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function emit(name, args) {
    (handlers[name] || []).forEach(function (h) {
      try { h.apply(null, args); } catch (e) { console.error(e); }
    });
  }
  // The window shell asks before it lets a long-hidden page go: does the form hold unsaved
  // edits, is work under way whose outcome the page must still show? The answer travels as a
  // message beside the calls: {"pageState": {"unsaved": bool, "busy": text or ""}}.
  function reportPageState() {
    var unsaved = !!(window.__orvaneUnsavedEdits && window.__orvaneUnsavedEdits());
    var busy = (window.__orvanePageBusy && window.__orvanePageBusy()) || '';
    post(JSON.stringify({ pageState: { unsaved: unsaved, busy: String(busy) } }));
  }
  if (webview) {
    webview.addEventListener('message', function (e) {
      var m = e.data;
      if (!m || typeof m !== 'object') return;
      if (typeof m.settle === 'number') settle(m.settle, m.ok === true, m.value);
      else if (typeof m.event === 'string' && Array.isArray(m.args)) emit(m.event, m.args);
      else if (m.pageState === 'ask') reportPageState();
    });
  } else {
    Object.defineProperty(window, '__orvaneSettle', { value: settle });
    Object.defineProperty(window, '__orvaneEmit', { value: emit });
    Object.defineProperty(window, '__orvaneReportPageState', { value: reportPageState });
  }
  var App = new Proxy({}, { get: function (_, method) {
    if (typeof method !== 'string' || method === 'then') return undefined;
    return function () { return call(method, Array.prototype.slice.call(arguments)); };
  } });
  window.orvane = Object.freeze({
    App: App,
    events: Object.freeze({ on: function (name, handler) {
      if (typeof handler === 'function') (handlers[name] = handlers[name] || []).push(handler);
    } }),
    clipboard: Object.freeze({ writeText: function (text) { return call('clipboard.writeText', [String(text)]); } })
  });
})();
