// Host polyfills for addon scripts: web and server-style globals over the two
// host bridges "httpFetch" and "jsTimer". Evaluated once per script context.
(function (G) {
  'use strict';
  function def(name, value) { if (typeof G[name] === 'undefined') G[name] = value; }
  function hidden(obj, name, fn) {
    if (!obj[name]) Object.defineProperty(obj, name, { value: fn, writable: true, configurable: true, enumerable: false });
  }

  def('self', G); def('window', G); def('global', G);
  if (typeof G.console === 'undefined') {
    var nop = function () {};
    G.console = { log: nop, warn: nop, error: nop, info: nop, debug: nop, trace: nop };
  }
  def('performance', { now: function () { return Date.now(); } });
  def('process', {
    env: { NODE_ENV: 'production' }, browser: true, version: 'v18.0.0', versions: { node: '18.0.0' },
    platform: 'browser',
    nextTick: function (fn) { var a = Array.prototype.slice.call(arguments, 1); Promise.resolve().then(function () { fn.apply(null, a); }); },
    cwd: function () { return '/'; }, emitWarning: function () {}, on: function () {}
  });

  hidden(String.prototype, 'replaceAll', function (pattern, replacement) {
    if (pattern instanceof RegExp) {
      if (!pattern.global) throw new TypeError('replaceAll must be called with a global RegExp');
      return String(this).replace(pattern, replacement);
    }
    var esc = String(pattern).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return String(this).replace(new RegExp(esc, 'g'), replacement);
  });
  hidden(Array.prototype, 'at', function (i) {
    var n = Math.trunc(Number(i)) || 0;
    if (n < 0) n += this.length;
    return n < 0 || n >= this.length ? undefined : this[n];
  });
  if (!Object.fromEntries) Object.fromEntries = function (it) { var o = {}; for (var p of it) o[p[0]] = p[1]; return o; };
  if (!Promise.allSettled) Promise.allSettled = function (list) {
    return Promise.all(Array.from(list, function (p) {
      return Promise.resolve(p).then(function (v) { return { status: 'fulfilled', value: v }; },
        function (r) { return { status: 'rejected', reason: r }; });
    }));
  };

  // Timers: a script-side table; the host only says when an id is due.
  var timers = {};
  var nextTimer = 1;
  function armTimer(id, t) {
    try { sendMessage('jsTimer', JSON.stringify({ id: id, ms: t.delay, repeat: t.repeat })).catch(function () {}); } catch (e) {}
  }
  function addTimer(fn, delay, args, repeat) {
    if (typeof fn !== 'function') return 0;
    var id = nextTimer++;
    timers[id] = { fn: fn, delay: delay, args: args, repeat: repeat };
    armTimer(id, timers[id]);
    return id;
  }
  // The host's timers take at most 2^31 - 1 ms.
  var MAX_DELAY = 2147483647;
  function delayOf(ms, floor) {
    var n = Number(ms);
    if (isNaN(n) || n < floor) return floor;
    return n > MAX_DELAY ? MAX_DELAY : n;
  }
  G.setTimeout = function (fn, ms) { return addTimer(fn, delayOf(ms, 0), Array.prototype.slice.call(arguments, 2), false); };
  G.setInterval = function (fn, ms) { return addTimer(fn, delayOf(ms, 4), Array.prototype.slice.call(arguments, 2), true); };
  G.setImmediate = function (fn) { return addTimer(fn, 0, Array.prototype.slice.call(arguments, 1), false); };
  G.clearTimeout = G.clearInterval = G.clearImmediate = function (id) { delete timers[id]; };
  G.__fireTimer = function (id) {
    var t = timers[id];
    if (!t) return;
    if (t.repeat) armTimer(id, t); else delete timers[id];
    try { t.fn.apply(null, t.args); } catch (e) {}
  };

  // Secure random bytes come from the host's system source.
  if (typeof G.crypto === 'undefined' || typeof G.crypto.getRandomValues !== 'function') {
    var c = typeof G.crypto === 'object' && G.crypto ? G.crypto : {};
    c.getRandomValues = function (arr) {
      if (!arr || typeof arr.length !== 'number') throw new TypeError('Expected typed array');
      var bytes = __hostRandomBytes(arr.length);
      for (var i = 0; i < arr.length; i++) arr[i] = bytes[i];
      return arr;
    };
    G.crypto = c;
  }

  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function bytesToB64(b) {
    var out = '';
    for (var i = 0; i < b.length; i += 3) {
      var n = (b[i] << 16) | ((b[i + 1] || 0) << 8) | (b[i + 2] || 0);
      out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63] + (i + 1 < b.length ? B64[(n >> 6) & 63] : '=') + (i + 2 < b.length ? B64[n & 63] : '=');
    }
    return out;
  }
  function b64ToBytes(s, what) {
    s = String(s).replace(/[\s=]/g, '');
    var out = [], bits = 0, acc = 0;
    for (var i = 0; i < s.length; i++) {
      var v = B64.indexOf(s[i]);
      if (v < 0) throw new Error(what + ': invalid character');
      acc = (acc << 6) | v; bits += 6;
      if (bits >= 8) { bits -= 8; out.push((acc >> bits) & 255); }
    }
    return out;
  }
  def('btoa', function (text) {
    text = String(text);
    var b = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c > 255) throw new Error('btoa: invalid character');
      b.push(c);
    }
    return bytesToB64(b);
  });
  def('atob', function (s) { return b64ToBytes(s, 'atob').map(function (c) { return String.fromCharCode(c); }).join(''); });

  function utf8Encode(text) {
    var out = [];
    var s = unescape(encodeURIComponent(String(text)));
    for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
    return out;
  }
  function utf8Decode(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    try { return decodeURIComponent(escape(s)); } catch (e) { return s; }
  }
  function toBytes(x) {
    if (x instanceof ArrayBuffer) return new Uint8Array(x);
    if (x && typeof x.length === 'number') return x;
    return [];
  }
  if (typeof G.TextEncoder === 'undefined') {
    G.TextEncoder = function () { this.encoding = 'utf-8'; };
    G.TextEncoder.prototype.encode = function (t) { return new Uint8Array(t == null ? [] : utf8Encode(t)); };
  }
  if (typeof G.TextDecoder === 'undefined') {
    G.TextDecoder = function () { this.encoding = 'utf-8'; };
    G.TextDecoder.prototype.decode = function (b) { return b == null ? '' : utf8Decode(toBytes(b)); };
  }

  if (typeof G.Buffer === 'undefined') {
    var hexOf = function (b) { var s = ''; for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16); return s; };
    var wrap = function (arr) {
      var u = arr instanceof Uint8Array ? arr : new Uint8Array(arr);
      u.toString = function (enc) {
        enc = String(enc || 'utf8').toLowerCase();
        if (enc === 'base64') return bytesToB64(u);
        if (enc === 'hex') return hexOf(u);
        if (enc === 'latin1' || enc === 'binary' || enc === 'ascii') return Array.from(u, function (c) { return String.fromCharCode(c); }).join('');
        return utf8Decode(u);
      };
      u.toJSON = function () { return { type: 'Buffer', data: Array.from(u) }; };
      u._isBuffer = true;
      return u;
    };
    G.Buffer = {
      from: function (v, enc) {
        if (typeof v === 'string') {
          enc = String(enc || 'utf8').toLowerCase();
          if (enc === 'base64url') {
            v = v.replace(/-/g, '+').replace(/_/g, '/');
            while (v.length % 4) v += '=';
            enc = 'base64';
          }
          if (enc === 'base64') return wrap(b64ToBytes(v, 'Buffer'));
          if (enc === 'hex') { var h = []; for (var i = 0; i + 1 < v.length; i += 2) h.push(parseInt(v.substr(i, 2), 16)); return wrap(h); }
          if (enc === 'latin1' || enc === 'binary' || enc === 'ascii') return wrap(Array.from(v, function (ch) { return ch.charCodeAt(0) & 255; }));
          return wrap(utf8Encode(v));
        }
        if (v instanceof ArrayBuffer) return wrap(new Uint8Array(v.slice(0)));
        if (v && typeof v.length === 'number') return wrap(Array.from(v));
        return wrap([]);
      },
      alloc: function (n, fill) { var a = new Uint8Array(n); if (fill) a.fill(fill); return wrap(a); },
      isBuffer: function (b) { return !!(b && b._isBuffer); },
      concat: function (list) { var all = []; list.forEach(function (b) { for (var i = 0; i < b.length; i++) all.push(b[i]); }); return wrap(all); },
      byteLength: function (v) { return typeof v === 'string' ? utf8Encode(v).length : (v ? v.length || v.byteLength || 0 : 0); }
    };
  }

  if (typeof G.URLSearchParams === 'undefined') {
    var dec = function (s) { s = s.replace(/\+/g, ' '); try { return decodeURIComponent(s); } catch (e) { return s; } };
    var USP = function (init) {
      this._p = [];
      var self = this;
      if (init instanceof USP) this._p = init._p.map(function (p) { return [p[0], p[1]]; });
      else if (Array.isArray(init)) init.forEach(function (p) { self._p.push([String(p[0]), String(p[1])]); });
      else if (init && typeof init === 'object') Object.keys(init).forEach(function (k) { self._p.push([k, init[k] == null ? '' : String(init[k])]); });
      else if (typeof init === 'string') {
        var s = init.charAt(0) === '?' ? init.slice(1) : init;
        s.split('&').forEach(function (part) {
          if (!part) return;
          var i = part.indexOf('=');
          if (i < 0) self._p.push([dec(part), '']);
          else self._p.push([dec(part.slice(0, i)), dec(part.slice(i + 1))]);
        });
      }
    };
    USP.prototype.append = function (n, v) { this._p.push([String(n), String(v)]); };
    USP.prototype.set = function (n, v) {
      n = String(n);
      var i = this._p.findIndex(function (p) { return p[0] === n; });
      if (i < 0) { this._p.push([n, String(v)]); return; }
      this._p[i][1] = String(v);
      this._p = this._p.filter(function (p, j) { return j <= i || p[0] !== n; });
    };
    USP.prototype.get = function (n) { var p = this._p.find(function (p) { return p[0] === String(n); }); return p ? p[1] : null; };
    USP.prototype.getAll = function (n) { return this._p.filter(function (p) { return p[0] === String(n); }).map(function (p) { return p[1]; }); };
    USP.prototype.has = function (n) { return this._p.some(function (p) { return p[0] === String(n); }); };
    USP.prototype.delete = function (n) { this._p = this._p.filter(function (p) { return p[0] !== String(n); }); };
    USP.prototype.forEach = function (cb, thisArg) { var self = this; this._p.slice().forEach(function (p) { cb.call(thisArg, p[1], p[0], self); }); };
    USP.prototype.keys = function () { return this._p.map(function (p) { return p[0]; })[Symbol.iterator](); };
    USP.prototype.values = function () { return this._p.map(function (p) { return p[1]; })[Symbol.iterator](); };
    USP.prototype.entries = function () { return this._p.map(function (p) { return [p[0], p[1]]; })[Symbol.iterator](); };
    USP.prototype[Symbol.iterator] = USP.prototype.entries;
    USP.prototype.toString = function () {
      return this._p.map(function (p) { return encodeURIComponent(p[0]) + '=' + encodeURIComponent(p[1]); }).join('&');
    };
    G.URLSearchParams = USP;
  }

  if (typeof G.URL === 'undefined') {
    var URLRE = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/(?:([^:@\/?#]*)(?::([^@\/?#]*))?@)?(\[[^\]]*\]|[^:\/?#]*)(?::(\d*))?([^?#]*)(\?[^#]*)?(#.*)?$/;
    var U = function (url, base) {
      url = String(url);
      if (!/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(url) && base !== undefined) {
        var b = new U(String(base));
        var origin = b.protocol + '//' + (b.username ? b.username + (b.password ? ':' + b.password : '') + '@' : '') + b.host;
        if (url.slice(0, 2) === '//') url = b.protocol + url;
        else if (url.charAt(0) === '/') url = origin + url;
        else if (url.charAt(0) === '?' || url.charAt(0) === '#') url = origin + b.pathname + (url.charAt(0) === '#' ? b.search : '') + url;
        else url = origin + b.pathname.slice(0, b.pathname.lastIndexOf('/') + 1) + url;
      }
      var m = URLRE.exec(url);
      if (m) {
        this.protocol = m[1].toLowerCase() + ':';
        this.username = m[2] || ''; this.password = m[3] || '';
        this.hostname = m[4].toLowerCase(); this.port = m[5] || '';
        this.host = this.hostname + (this.port ? ':' + this.port : '');
        this.pathname = m[6] || '/';
        this.search = m[7] && m[7] !== '?' ? m[7] : '';
        this.hash = m[8] && m[8] !== '#' ? m[8] : '';
        this.origin = this.protocol + '//' + this.host;
        this.href = this.protocol + '//' + (this.username ? this.username + (this.password ? ':' + this.password : '') + '@' : '') +
          this.host + this.pathname + this.search + this.hash;
      } else if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(url)) {
        var i = url.indexOf(':');
        this.protocol = url.slice(0, i).toLowerCase() + ':';
        this.username = this.password = this.hostname = this.port = this.host = this.search = this.hash = '';
        this.pathname = url.slice(i + 1);
        this.origin = 'null';
        this.href = url;
      } else {
        throw new TypeError('Invalid URL: ' + url);
      }
      this.searchParams = new G.URLSearchParams(this.search);
    };
    U.prototype.toString = U.prototype.toJSON = function () { return this.href; };
    G.URL = U;
  }

  if (typeof G.AbortController === 'undefined') {
    var Signal = function () { this.aborted = false; this.reason = undefined; this.onabort = null; this._l = []; };
    Signal.prototype.addEventListener = function (t, fn) { if (t === 'abort') this._l.push(fn); };
    Signal.prototype.removeEventListener = function (t, fn) { this._l = this._l.filter(function (f) { return f !== fn; }); };
    Signal.prototype.throwIfAborted = function () { if (this.aborted) throw this.reason; };
    Signal.prototype._abort = function (reason) {
      if (this.aborted) return;
      this.aborted = true; this.reason = reason;
      var ev = { type: 'abort', target: this };
      try { if (this.onabort) this.onabort(ev); } catch (e) {}
      this._l.slice().forEach(function (fn) { try { fn(ev); } catch (e) {} });
    };
    Signal.timeout = function (ms) { var s = new Signal(); G.setTimeout(function () { s._abort(abortError()); }, ms); return s; };
    var Ctl = function () { this.signal = new Signal(); };
    Ctl.prototype.abort = function (reason) { this.signal._abort(reason === undefined ? abortError() : reason); };
    G.AbortController = Ctl;
    G.AbortSignal = Signal;
  }

  function abortError() { var e = new Error('The operation was aborted'); e.name = 'AbortError'; return e; }

  function Headers(table) { this._t = table; }
  Headers.prototype.get = function (n) { var v = this._t[String(n).toLowerCase()]; return v === undefined ? null : v; };
  Headers.prototype.has = function (n) { return String(n).toLowerCase() in this._t; };
  Headers.prototype.forEach = function (cb) { var t = this._t; Object.keys(t).forEach(function (k) { cb(t[k], k); }); };

  function makeResponse(r, requested) {
    var table = {};
    Object.keys(r.headers || {}).forEach(function (k) { table[k.toLowerCase()] = r.headers[k]; });
    var body = r.body == null ? '' : String(r.body);
    var res = {
      ok: !!r.ok, status: r.status | 0, statusText: r.status === 200 ? 'OK' : '',
      url: r.url || requested, redirected: !!r.redirected, type: 'basic', bodyUsed: false,
      headers: new Headers(table),
      text: function () { return Promise.resolve(body); },
      json: function () {
        var t = body.trim();
        if (t.charAt(0) === '<') {
          return Promise.reject(new Error('Response is HTML, not JSON (status ' + res.status + ', url ' + res.url +
            ', starts: ' + t.slice(0, 80).replace(/\s+/g, ' ') + ')'));
        }
        try { return Promise.resolve(t === '' ? null : JSON.parse(t)); } catch (e) { return Promise.reject(e); }
      },
      arrayBuffer: function () {
        var bytes = typeof r.bodyBase64 === 'string' ? b64ToBytes(r.bodyBase64, 'arrayBuffer') : utf8Encode(body);
        return Promise.resolve(new Uint8Array(bytes).buffer);
      },
      clone: function () { return makeResponse(r, requested); }
    };
    return res;
  }

  G.fetch = function (url, options) {
    options = options || {};
    var method = String(options.method || 'GET').toUpperCase();
    var headers = {};
    var h = options.headers;
    if (Array.isArray(h)) h.forEach(function (p) { headers[p[0]] = String(p[1]); });
    else if (h instanceof Headers) Object.keys(h._t).forEach(function (k) { headers[k] = h._t[k]; });
    else if (h && typeof h.forEach === 'function' && typeof h.get === 'function') h.forEach(function (v, k) { headers[k] = String(v); });
    else if (h && typeof h === 'object') Object.keys(h).forEach(function (k) { headers[k] = h[k]; });
    var body = options.body;
    if (body instanceof G.URLSearchParams) {
      body = body.toString();
      var hasType = Object.keys(headers).some(function (k) { return k.toLowerCase() === 'content-type'; });
      if (!hasType) headers['Content-Type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
    } else if (body != null && typeof body === 'object') {
      body = String(body);
    }
    var signal = options.signal;
    if (signal && signal.aborted) return Promise.reject(abortError());
    var request = { url: String(url), method: method, headers: headers, body: body == null ? null : body,
      redirect: options.redirect || 'follow' };
    var p = sendMessage('httpFetch', JSON.stringify(request)).then(function (reply) {
      var r = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (!r) throw new TypeError('fetch failed');
      if (r.error && !r.status) throw new TypeError('fetch failed: ' + r.error);
      return makeResponse(r, String(url));
    });
    if (!signal) return p;
    return new Promise(function (resolve, reject) {
      signal.addEventListener('abort', function () { reject(abortError()); });
      p.then(resolve, reject);
    });
  };

  function buildUrl(c) {
    var url = String(c.url || '');
    if (c.baseURL && !/^https?:/i.test(url)) url = String(c.baseURL).replace(/\/$/, '') + '/' + url.replace(/^\//, '');
    if (c.params) {
      var q = new G.URLSearchParams();
      Object.keys(c.params).forEach(function (k) { if (c.params[k] != null) q.append(k, c.params[k]); });
      var qs = q.toString();
      if (qs) url += (url.indexOf('?') >= 0 ? '&' : '?') + qs;
    }
    return url;
  }
  function makeAxios(defaults) {
    defaults = defaults || {};
    function request(config) {
      var c = Object.assign({}, defaults, config || {});
      c.headers = Object.assign({}, defaults.headers || {}, (config || {}).headers || {});
      var headers = Object.assign({}, c.headers);
      var body = c.data;
      if (body != null && typeof body === 'object' && !(body instanceof G.URLSearchParams)) {
        body = JSON.stringify(body);
        var hasType = Object.keys(headers).some(function (k) { return k.toLowerCase() === 'content-type'; });
        if (!hasType) headers['Content-Type'] = 'application/json';
      }
      var method = String(c.method || 'get').toUpperCase();
      return G.fetch(buildUrl(c), { method: method, headers: headers, body: body, signal: c.signal }).then(function (res) {
        return res.text().then(function (text) {
          var data = text;
          if (c.responseType !== 'text') {
            var t = text.trim();
            if (t.charAt(0) === '{' || t.charAt(0) === '[') { try { data = JSON.parse(t); } catch (e) {} }
          }
          var out = { data: data, status: res.status, statusText: res.statusText, headers: res.headers._t, config: c, request: {} };
          var good = c.validateStatus ? c.validateStatus(res.status) : res.status >= 200 && res.status <= 299;
          if (good) return out;
          var err = new Error('Request failed with status code ' + res.status);
          err.response = out; err.config = c; err.isAxiosError = true; err.code = 'ERR_BAD_RESPONSE';
          throw err;
        });
      });
    }
    var client = function (a, b) { return typeof a === 'string' ? request(Object.assign({}, b || {}, { url: a })) : request(a); };
    client.request = request;
    ['get', 'delete', 'head', 'options'].forEach(function (m) {
      client[m] = function (url, config) { return request(Object.assign({}, config || {}, { method: m, url: url })); };
    });
    ['post', 'put', 'patch'].forEach(function (m) {
      client[m] = function (url, data, config) { return request(Object.assign({}, config || {}, { method: m, url: url, data: data })); };
    });
    client.create = function (d) {
      d = d || {};
      var merged = Object.assign({}, defaults, d);
      merged.headers = Object.assign({}, defaults.headers || {}, d.headers || {});
      return makeAxios(merged);
    };
    client.defaults = { headers: {} };
    client.isAxiosError = function (e) { return !!(e && e.isAxiosError); };
    return client;
  }
  G.__axios = makeAxios({});
  G.__axios.default = G.__axios;

  function cheerioStandBy() {
    var s = {
      load: function () {
        if (typeof G.__cheerio !== 'undefined') return G.__cheerio.load.apply(G.__cheerio, arguments);
        throw new Error('cheerio no esta cargado (falta assets/js/cheerio.bundle.js)');
      }
    };
    s.default = s;
    return s;
  }
  G.require = function (name) {
    name = String(name).replace(/^node:/, '');
    if (name === 'crypto-js' || name === 'crypto') {
      if (typeof G.CryptoJS !== 'undefined') return G.CryptoJS;
      throw new Error('crypto-js not loaded yet');
    }
    if (name.indexOf('cheerio') === 0) return typeof G.__cheerio !== 'undefined' ? G.__cheerio : cheerioStandBy();
    if (name === 'axios') return G.__axios;
    if (name === 'url') return { URL: G.URL, URLSearchParams: G.URLSearchParams };
    if (name === 'buffer') return { Buffer: G.Buffer };
    if (name === 'querystring') {
      return {
        parse: function (t) { var o = {}; new G.URLSearchParams(t).forEach(function (v, k) { o[k] = v; }); return o; },
        stringify: function (o) { return new G.URLSearchParams(o).toString(); }
      };
    }
    throw new Error("Module '" + name + "' is not available");
  };

  def('__addons', {});
})(globalThis);
