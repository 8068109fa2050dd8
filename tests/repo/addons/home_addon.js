// A repository addon for the screen tests: every answer comes from the test
// server (POST /<method>, body {"args": [...], "tag": <the "tag" setting>}),
// so a test sees which configuration each call ran with.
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
function relay(method) {
  return function () { return ask(method, Array.prototype.slice.call(arguments)); };
}
module.exports = {
  getHome: relay('getHome'),
  getCatalogs: relay('getCatalogs'),
  getCatalog: relay('getCatalog'),
  getNews: relay('getNews'),
  search: relay('search')
};
