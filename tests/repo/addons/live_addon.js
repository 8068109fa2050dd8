// A live TV addon for the screen tests: categories, channel pages and stream
// sources all come from the test server, like home_addon.js.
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
  getStreams: relay('getStreams')
};
