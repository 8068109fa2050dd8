// The backend's own JavaScript client against the party backend, for every
// request shape the party service sends and a realtime subscription.
//   node conformance.js <url> <anon key>
'use strict';
const { createClient } = require('@supabase/supabase-js');

const [url, key] = process.argv.slice(2);
const sb = createClient(url, key, { auth: { persistSession: false, autoRefreshToken: false } });
const hostedTime = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$/;

function check(cond, what) {
  if (!cond) throw new Error('failed: ' + what);
  console.log('ok - ' + what);
}
function noError(res, what) {
  if (res.error) throw new Error(what + ': ' + JSON.stringify(res.error));
  return res.data;
}
const room = (code, extra = {}) => ({
  code, title: 'Peli ' + code, content_id: 'tt1', repo_id: 'repo.a', content_type: 'movie',
  poster: null, backdrop: null, season: null, episode: null, language: null, is_public: true,
  host_user_id: 'u1', host_username: 'Ana', max_members: 10, status: 'waiting', ...extra,
});

async function main() {
  const now = () => new Date().toISOString();
  const a = noError(await sb.from('party_rooms').insert(room('AAAAAA')).select().single(), 'insert returning one');
  check(typeof a === 'object' && !Array.isArray(a) && a.code === 'AAAAAA', 'insert returns one object');
  check(hostedTime.test(a.created_at) && hostedTime.test(a.expires_at), 'times in the hosted form: ' + a.created_at);
  const b = noError(await sb.from('party_rooms').insert(room('BBBBBB', { is_public: false })).select().single(), 'insert b');

  let rows = noError(await sb.from('party_rooms').select('*').eq('code', 'AAAAAA').gt('expires_at', now())
    .neq('status', 'ended').limit(1), 'select by code');
  check(rows.length === 1 && rows[0].id === a.id, 'eq, gt, neq and limit');
  rows = noError(await sb.from('party_rooms').select('*').lt('expires_at', now()), 'select expired');
  check(rows.length === 0, 'lt');
  rows = noError(await sb.from('party_rooms').select('*').order('created_at', { ascending: false }), 'ordered');
  check(rows.length === 2 && rows[0].id === b.id, 'order descending');
  rows = noError(await sb.from('party_rooms').select('*').eq('is_public', true).eq('host_user_id', 'u1')
    .order('created_at', { ascending: false }).limit(80), 'public');
  check(rows.length === 1 && rows[0].id === a.id, 'boolean filter');

  noError(await sb.from('party_members').insert({ room_id: a.id, user_id: 'u1', username: 'Ana', is_host: true,
    status: 'accepted', has_server_ready: false }), 'insert minimal');
  const member = { room_id: a.id, user_id: 'u2', username: 'Ben', is_host: false, status: 'pending',
    has_server_ready: false };
  noError(await sb.from('party_members').upsert(member, { onConflict: 'room_id,user_id' }), 'upsert new');
  noError(await sb.from('party_members').upsert({ ...member, status: 'accepted', last_seen_at: now() },
    { onConflict: 'room_id,user_id' }), 'upsert merge');
  rows = noError(await sb.from('party_members').select('id').eq('room_id', a.id).eq('status', 'accepted'), 'count');
  check(rows.length === 2 && Object.keys(rows[0]).join() === 'id', 'upsert merges into the existing row; select id');
  rows = noError(await sb.from('party_members').select('*').eq('room_id', a.id)
    .order('joined_at', { ascending: false, nullsFirst: false }), 'members');
  check(rows[0].user_id === 'u2' && hostedTime.test(rows[0].joined_at), 'order with nulls last');

  const pb = { is_playing: true, position_ms: 61000, headers: { Referer: 'r' }, updated_by: 'u1' };
  noError(await sb.from('party_rooms').update({ playback_state: pb, status: 'playing' }).eq('id', a.id), 'update');
  rows = noError(await sb.from('party_rooms').select('*').eq('id', a.id).limit(1), 'read back');
  check(rows[0].status === 'playing' && rows[0].playback_state.position_ms === 61000, 'update of a JSON column');

  let res = await sb.from('party_rooms').insert(room('AAAAAA'));
  check(res.error && res.error.code === '23505' && typeof res.error.message === 'string', 'error body of a conflict');
  res = await sb.from('party_rooms').select('nope');
  check(res.error && res.error.code === '42703', 'error body of an unknown column');
  res = await sb.from('party_rooms').select('*').eq('id', 'not-a-uuid');
  check(res.error && res.status === 400, 'error body of a bad value');

  // Realtime: one channel, changes of one room's members.
  const events = [];
  const channel = sb.channel('party_room_' + a.id)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'party_members', filter: 'room_id=eq.' + a.id },
      (p) => events.push(p))
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'party_messages', filter: 'room_id=eq.' + a.id },
      (p) => events.push(p));
  await new Promise((resolve, reject) => channel.subscribe((status, err) => {
    if (status === 'SUBSCRIBED') resolve();
    else if (status !== 'CLOSED') reject(new Error(status + ' ' + (err || '')));
  }));
  check(true, 'subscribed');
  noError(await sb.from('party_members').insert({ ...member, user_id: 'u3', username: 'Cara' }), 'rt insert');
  noError(await sb.from('party_members').update({ status: 'accepted' }).eq('room_id', a.id).eq('user_id', 'u3'), 'rt update');
  noError(await sb.from('party_members').delete().eq('room_id', a.id).eq('user_id', 'u3'), 'rt delete');
  noError(await sb.from('party_members').insert({ ...member, room_id: b.id, user_id: 'u4' }), 'other room');
  noError(await sb.from('party_messages').insert({ room_id: a.id, user_id: 'u1', username: 'Ana', message: 'hola' }), 'msg');
  const deadline = Date.now() + 5000;
  while (events.length < 4 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const kinds = events.map((e) => e.table + ':' + e.eventType).join(' ');
  check(kinds === 'party_members:INSERT party_members:UPDATE party_members:DELETE party_messages:INSERT',
    'insert, update and delete of the room only: ' + kinds);
  check(events[0].new.user_id === 'u3' && events[0].new.is_host === false, 'insert carries the new row');
  check(events[1].new.status === 'accepted', 'update carries the new row');
  check(events[2].old.user_id === 'u3', 'delete carries the old row');
  check(events[3].new.message === 'hola' && hostedTime.test(events[3].commit_timestamp), 'message insert');

  // Rows past PostgreSQL's notification limit (8000 bytes) are stored and
  // delivered whole, in order with the small ones.
  events.length = 0;
  const long = 'ñ'.repeat(32 * 1024);  // 64 KB of UTF-8
  const longName = 'N'.repeat(9000);
  noError(await sb.from('party_messages').insert({ room_id: a.id, user_id: 'u1', username: 'Ana', message: long }), 'long msg');
  noError(await sb.from('party_members').insert({ ...member, user_id: 'u5', username: longName }), 'long name');
  noError(await sb.from('party_members').delete().eq('room_id', a.id).eq('user_id', 'u5'), 'long name delete');
  noError(await sb.from('party_messages').insert({ room_id: a.id, user_id: 'u1', username: 'Ana', message: 'luego' }), 'msg after');
  rows = noError(await sb.from('party_messages').select('message').eq('room_id', a.id).order('created_at'), 'read long');
  check(rows.length === 3 && rows[1].message === long, 'a 64 KB message is stored');
  const bigDeadline = Date.now() + 5000;
  while (events.length < 4 && Date.now() < bigDeadline) await new Promise((r) => setTimeout(r, 50));
  const bigKinds = events.map((e) => e.table + ':' + e.eventType).join(' ');
  check(bigKinds === 'party_messages:INSERT party_members:INSERT party_members:DELETE party_messages:INSERT',
    'large rows keep their place: ' + bigKinds);
  check(events[0].new.message === long, 'a 64 KB message is delivered whole');
  check(events[1].new.username === longName && events[2].old.username === longName, 'a long name, inserted and deleted');
  check(events[3].new.message === 'luego', 'a small row after them');
  check((await sb.removeChannel(channel)) === 'ok', 'channel left');

  noError(await sb.from('party_rooms').delete().eq('id', b.id).eq('host_user_id', 'u1'), 'delete');
  rows = noError(await sb.from('party_rooms').select('id'), 'after delete');
  check(rows.length === 1, 'delete with two filters');
}

const timer = setTimeout(() => { console.error('timed out'); process.exit(1); }, 30000);
main().then(() => { clearTimeout(timer); process.exit(0); }, (e) => { console.error(e); process.exit(1); });
