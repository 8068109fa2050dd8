// Asks the test server for every answer: POST /<method> with the call's
// arguments as JSON; the server's JSON body is the reply, a 404 a thrown error.
function ask(method, args) {
  var base = globalThis.__orvaneConfig.current.base;
  return fetch(base + '/' + method, { method: 'POST', body: JSON.stringify(args) })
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
  getMeta: relay('getMeta'),
  getStreams: relay('getStreams'),
  getDiscover: relay('getDiscover'),
  getDiscoverFilters: relay('getDiscoverFilters'),
  search: relay('search'),
  getNews: relay('getNews')
};
