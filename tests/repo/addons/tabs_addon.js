// A repository addon for the tab tests: search, discover and its filters are
// answered by the test server like home_addon.js does, and the search for
// "config?" answers with the configuration the script holds, one item
// "key=value" per key, so a test sees what a saved setting reached.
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
  getCatalog: relay('getCatalog'),
  getDiscoverFilters: relay('getDiscoverFilters'),
  getDiscover: relay('getDiscover'),
  search: function (query) {
    if (query !== 'config?') return ask('search', [query]);
    var cfg = globalThis.__orvaneConfig.current;
    return Object.keys(cfg).filter(function (k) { return k !== 'base'; }).sort()
      .map(function (k) { return { id: k + '=' + cfg[k], title: k }; });
  }
};
