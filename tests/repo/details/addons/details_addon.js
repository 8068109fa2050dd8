// A repository addon for the details screen tests: getMeta is answered by
// the test server (POST /getMeta, body {"args": [id, {season}], "tag": ...}).
function ask(method, args) {
  var cfg = globalThis.__orvaneConfig.current;
  var body = JSON.stringify({ args: args, tag: cfg.tag || '' });
  return fetch(cfg.base + '/' + method, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body
  })
    .then(function (r) {
      if (r.status === 404) throw new Error('sin ' + method);
      return r.json();
    });
}
module.exports = {
  getMeta: function () { return ask('getMeta', Array.prototype.slice.call(arguments)); }
};
