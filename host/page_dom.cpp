/* The page's document as page script sees it, written in script over the
 * runner's natives (N) and the parsed page (P). Duktape speaks ES5.1 plus
 * Proxy, so no arrows or classes here. */
extern const char kPageDom[];
// Evaluates to a function of (N, P, G) that builds one script object per parsed element, fills
// document and globals on G, and returns the runner's hooks. loaded runs DOMContentLoaded, then
// load listeners, then onload. idle runs at most 1000 queued timers per call, so timers that queue
// timers cannot spin forever. submit takes a 1-based number, an id or a name. Lookups keep the
// first element with a given id or name. Submitting runs a copy of the listeners, then onsubmit
// (false cancels), then posts the enabled named fields, encoded so "a b!" becomes "a+b%21".
const char kPageDom[] = R"JS((function (N, P, G) {
  var all = [], byId = {}, forms = [], domReady = [], loads = [], timers = [], nTimer = 0;
  var title = P.title;

  function attr(d, n) {
    n = String(n).toLowerCase();
    for (var i = 0; i < d.attrs.length; i++) if (d.attrs[i][0] === n) return d.attrs[i][1];
    return null;
  }
  function base(d) {
    return { tagName: d.tag.toUpperCase(), id: attr(d, 'id') || '', name: attr(d, 'name') || '',
             form: null, textContent: d.text,
             getAttribute: function (n) { return attr(d, n); },
             hasAttribute: function (n) { return attr(d, n) !== null; } };
  }
  /* The plug-in's names come first, as the plug-in object sits before the
   * element's own members in browsers; other names are plain members. */
  function box(d) {
    var own = base(d), slot = d.box;
    own.type = attr(d, 'type') || '';
    return new Proxy(own, {
      has: function (t, k) {
        return (typeof k === 'string' && (N.npHasProperty(slot, k) || N.npHasMethod(slot, k))) || (k in t);
      },
      get: function (t, k) {
        if (typeof k === 'string') {
          if (N.npHasProperty(slot, k)) return N.npGet(slot, k);
          if (N.npHasMethod(slot, k)) {
            return function () { return N.npInvoke(slot, k, Array.prototype.slice.call(arguments)); };
          }
        }
        return t[k];
      },
      set: function (t, k, v) {
        if (typeof k === 'string' && N.npHasProperty(slot, k)) N.npSet(slot, k, v);
        else t[k] = v;
        return true;
      }
    });
  }
  function field(d) {
    var e = base(d), type = (attr(d, 'type') || 'text').toLowerCase();
    e.type = d.tag === 'input' ? type : (d.tag === 'select' ? 'select-one' : 'textarea');
    if (d.tag === 'input') {
      var v = attr(d, 'value');
      e.value = v !== null ? v : ((type === 'checkbox' || type === 'radio') ? 'on' : '');
    } else {
      e.value = d.text;
    }
    e.defaultValue = e.value;
    e.checked = attr(d, 'checked') !== null;
    e.disabled = attr(d, 'disabled') !== null;
    return e;
  }
  function enc(s) {
    return encodeURIComponent(String(s)).replace(/%20/g, '+').replace(/[!'()~]/g, function (c) {
      return '%' + c.charCodeAt(0).toString(16).toUpperCase();
    });
  }
  function post(f) {
    var lines = [], skip = { submit: 1, button: 1, reset: 1, image: 1, file: 1 };
    for (var i = 0; i < f.elements.length; i++) {
      var e = f.elements[i];
      if (!e.name || e.disabled || e.tagName === 'EMBED' || e.tagName === 'OBJECT') continue;
      if (e.tagName === 'INPUT' && (skip[e.type] || ((e.type === 'checkbox' || e.type === 'radio') && !e.checked))) continue;
      lines.push(enc(e.name) + '=' + enc(e.value));
    }
    N.post(f.method, f.action, lines);
  }
  /* Each handler on its own: an error is reported and the next one runs.
   * Taken now, before the page can replace Function.prototype.apply. */
  var applyFn = Reflect.apply;
  function guarded(fn, self, args) {
    try { return applyFn(fn, self, args); } catch (e) { N.reportError(e); }
    return undefined;
  }
  function form(d) {
    var f = base(d), listeners = [], inline = attr(d, 'onsubmit');
    f.action = attr(d, 'action') || '';
    f.method = (attr(d, 'method') || 'get').toLowerCase() === 'post' ? 'post' : 'get';
    f.elements = [];
    f.onsubmit = inline !== null ? N.handler(inline, d.line) : null;
    f.addEventListener = function (t, fn) { if (t === 'submit') listeners.push(fn); };
    f.removeEventListener = function (t, fn) {
      var i = listeners.indexOf(fn); if (t === 'submit' && i >= 0) listeners.splice(i, 1);
    };
    /* As in browsers, submit() posts without a submit event. */
    f.submit = function () { post(f); };
    f.requestSubmit = function () { return fire(f, listeners); };
    f.__fire = function () { return fire(f, listeners); };
    return f;
  }
  function fire(f, listeners) {
    var ev = { type: 'submit', target: f, currentTarget: f, defaultPrevented: false,
               preventDefault: function () { ev.defaultPrevented = true; } };
    var list = listeners.slice();
    for (var i = 0; i < list.length; i++) guarded(list[i], f, [ev]);
    if (typeof f.onsubmit === 'function' && guarded(f.onsubmit, f, [ev]) === false) ev.defaultPrevented = true;
    if (!ev.defaultPrevented) post(f);
    return !ev.defaultPrevented;
  }

  for (var i = 0; i < P.elements.length; i++) {
    var d = P.elements[i];
    var e = d.kind === 'box' ? box(d) : d.kind === 'field' ? field(d) : d.kind === 'form' ? form(d) : base(d);
    all.push(e);
    if (d.kind === 'form') forms.push(e);
    if (e.id && !byId.hasOwnProperty(e.id)) byId[e.id] = e;
    if (d.form >= 0 && d.kind !== 'form') {
      var f = forms[d.form];
      e.form = f;
      f.elements.push(e);
      var keys = [e.id, e.name];
      for (var k = 0; k < keys.length; k++) {
        if (keys[k] && !(keys[k] in f)) f[keys[k]] = e;
        if (keys[k] && !(keys[k] in f.elements)) f.elements[keys[k]] = e;
      }
    }
  }
  for (var j = 0; j < forms.length; j++) {
    if (forms[j].name && !(forms[j].name in forms)) forms[forms[j].name] = forms[j];
    if (forms[j].id && !(forms[j].id in forms)) forms[forms[j].id] = forms[j];
  }

  var doc = {
    forms: forms,
    getElementById: function (id) { id = String(id); return byId.hasOwnProperty(id) ? byId[id] : null; },
    getElementsByName: function (n) { n = String(n); return all.filter(function (e) { return e.name === n; }); },
    getElementsByTagName: function (t) {
      t = String(t).toUpperCase();
      return all.filter(function (e) { return t === '*' || e.tagName === t; });
    },
    addEventListener: function (t, fn) { if (t === 'DOMContentLoaded') domReady.push(fn); }
  };
  Object.defineProperty(doc, 'title', {
    get: function () { return title; },
    set: function (v) { title = String(v); N.setTitle(title); }
  });
  function line(args) { return Array.prototype.map.call(args, function (a) { return String(a); }).join(' '); }
  G.window = G;
  G.document = doc;
  G.console = {};
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (n) {
    G.console[n] = function () { N.print('console ' + line(arguments)); };
  });
  G.alert = function (m) { N.print('alert ' + String(m)); };
  G.onload = null;
  G.addEventListener = function (t, fn) {
    if (t === 'load') loads.push(fn);
    if (t === 'DOMContentLoaded') domReady.push(fn);
  };
  /* Timers run when the page is idle (after a script, a command), in order. */
  G.setTimeout = function (fn) { timers.push({ id: ++nTimer, fn: fn, args: Array.prototype.slice.call(arguments, 2) }); return nTimer; };
  G.clearTimeout = function (id) { timers = timers.filter(function (t) { return t.id !== id; }); };

  return {
    loaded: function () {
      domReady.forEach(function (fn) { guarded(fn, doc, [{ type: 'DOMContentLoaded' }]); });
      loads.forEach(function (fn) { guarded(fn, G, [{ type: 'load' }]); });
      if (typeof G.onload === 'function') guarded(G.onload, G, [{ type: 'load' }]);
    },
    idle: function () {
      for (var n = 0; timers.length > 0 && n < 1000; n++) {
        var t = timers.shift();
        if (typeof t.fn === 'function') guarded(t.fn, G, t.args);
      }
    },
    submit: function (which) {
      var f = null;
      if (which === undefined) f = forms[0] || null;
      else if (/^[1-9][0-9]*$/.test(which)) f = forms[Number(which) - 1] || null;
      else for (var i = 0; i < forms.length && !f; i++) if (forms[i].id === which || forms[i].name === which) f = forms[i];
      if (!f) throw new Error(which === undefined ? 'the page has no form' : 'no such form: ' + which);
      return f.__fire();
    }
  };
}))JS";
