#ifndef COFRIN_SHARED_SHAREDSCRIPT_H
#define COFRIN_SHARED_SHAREDSCRIPT_H

// The Redis function library that settles every change a server sends, so
// that all servers' changes to one shared vault are decided in one place and
// in one order. It is loaded (FUNCTION LOAD REPLACE) at every connect: a
// Redis that restarted empty has lost it too.
//
// Keys, all under the vault's hash tag, so that one vault is one Cluster
// slot (SharedKeys.h builds them):
//   KEYS[1] d  hash: entry key -> record
//   KEYS[2] f  stream: the feed, one entry per call that changed anything,
//              its id "N-0" with N the vault's change number of its last
//              change, its fields a key and its new record for each change
//              that took effect, in order (the first is change N - pairs + 1)
//   KEYS[3] q  hash: server id -> the highest sequence number applied
//   KEYS[4] n  string: the vault's change number, one up per change in the feed
//   KEYS[5] e  string: the epoch, set by the first server that seeds Redis
//   KEYS[6] t  sorted set: tombstoned keys by the time they were removed
//
// A record is the entry's state: "VVVVVVVVVVVVVVVV" "SSSSSSSSSSSSSSSS" kind
// stamp ":" value, with the value's and the stamp's versions as 16 lower-case
// hex digits (equal widths compare as numbers), kind 'v' (has a value), 't'
// (removed: a tombstone), 'n' (only a stamp was ever set) or 'k' (a counter:
// a value that increments changed since its last set, whose state,
// CounterState.h's text form, comes after the colon, before another colon
// and the value), and the stamp as decimal seconds. Records of kind 'c',
// written before counters kept a part per server (the last set's version,
// 16 digits, and a colon before the value), are read as a base without
// parts. Versions (HybridClock.h) carry the server id in their low byte, so
// no two changes share one.
//
// cofrin_apply: ARGV origin id, feed length, tombstone life (ms), the
// sequence number of the first change (0 for a seed: never counted; the
// others follow it one by one), optionally followed by ':' and the sequence
// number of the last change the batch follows, then three arguments per
// change: op, key, and the change as a record, its value's and its stamp's
// versions the change's, its kind the op's ('v' for a set, so that a set
// newer than all there is is stored as it came) and after the colon what
// the op needs:
//   s  set: the value; value and stamp each taken when newer
//   i  increment: the delta; added to its origin's part of the counter
//      when newer than the last set and than that part (an increment
//      applied before is skipped, whatever its seq), the value's version
//      then the newest of theirs
//   r  remove: the value becomes a tombstone when newer
//   t  touch: the stamp taken when newer
//   p  prune: "start end" (stamp 0); when newer than the value, the value
//      (a counter's too) goes if its stamp is still in range here, and
//      either way the value's version becomes the prune's, so that the
//      pruning server takes the survivor back
//   z  seed: the whole state of a server's copy, kind 'v', 't' or 'k', each
//      field taken when its version is newer; where either side is a
//      counter, the newer base wins whole and the same base takes each
//      origin's newer part
// A change whose seq is not above what Redis holds for its origin was
// applied before and is skipped; one older than the tombstone life is
// refused (it could bring back an entry whose tombstone is gone). Returns
// {highest seq applied for origin, refused count}. A batch that names the
// change it follows while Redis holds less for its origin changes nothing
// and answers the error "COFRIN_ORDER ...": a batch before it did not run
// (it failed, or went elsewhere), and were this one applied, that one's
// changes would be skipped as applied before when they come again.
//
// cofrin_hello: ARGV origin id, a fresh epoch. Sets the epoch when there is
// none. Returns {epoch, created (0/1), change number, origin's seq, last
// feed id}.
//
// cofrin_claim: KEYS[1] the server id's key; ARGV token, ttl (ms). Takes or
// keeps the id for this token; 0 when another live server holds it.
// cofrin_release: the same keys and token; lets the id go if this token
// holds it, so that a server restarted at once finds its id free.
inline const char* SharedScript() {
    return R"LUA(#!lua name=cofrin
local Z = '0000000000000000'

-- vv, sv, kind, stamp, value, the version of the last set (a counter keeps
-- it after the colon; otherwise it is the value's version) and a counter's
-- state as text (kind 'k': what lies between the two colons).
local function parse(cur)
  if not cur then return Z, Z, 'n', '0', '', Z, nil end
  local colon = string.find(cur, ':', 34, true)
  local vv, sv, kind = string.sub(cur, 1, 16), string.sub(cur, 17, 32), string.sub(cur, 33, 33)
  local st = string.sub(cur, 34, colon - 1)
  if kind == 'c' then
    return vv, sv, kind, st, string.sub(cur, colon + 18), string.sub(cur, colon + 1, colon + 16), nil
  elseif kind == 'k' then
    local second = string.find(cur, ':', colon + 1, true)
    return vv, sv, kind, st, string.sub(cur, second + 1), string.sub(cur, colon + 1, colon + 16),
           string.sub(cur, colon + 1, second - 1)
  end
  return vv, sv, kind, st, string.sub(cur, colon + 1), vv, nil
end

local WRAP = 4294967296

-- A value read as an integer as the module reads it (strtol, saturated to
-- 32 bits).
local function integer(val)
  local n = tonumber(string.match(val, '^%s*([+-]?%d+)') or '0') or 0
  if n > 2147483647 then n = 2147483647 elseif n < -2147483648 then n = -2147483648 end
  return n
end

-- A counter's state: {bv, base, parts}, parts by origin (a version's last
-- two digits) -> {version, sum}. Any other entry is a base without parts:
-- its value (0 for a tombstone) at its version ('c', written before
-- counters kept their parts: the value at the last set's version).
local function counter(kind, val, bv, tail)
  local c = {bv = bv, base = 0, parts = {}}
  if kind == 'k' then
    c.base = tonumber(string.sub(tail, 17, 24), 16)
    for at = 25, #tail - 23, 24 do
      local ver = string.sub(tail, at, at + 15)
      c.parts[string.sub(ver, 15, 16)] = {ver, tonumber(string.sub(tail, at + 16, at + 23), 16)}
    end
  elseif kind == 'v' or kind == 'c' then
    c.base = integer(val) % WRAP
  end
  return c
end

-- The state's text, ':' and its value: the base plus every part, wrapped
-- to 32 bits as the module's add wraps.
local function counter_text(c)
  local origins = {}
  for o in pairs(c.parts) do origins[#origins + 1] = o end
  table.sort(origins)
  local out, sum = {c.bv, string.format('%08x', c.base)}, c.base
  for _, o in ipairs(origins) do
    local p = c.parts[o]
    out[#out + 1] = p[1] .. string.format('%08x', p[2])
    sum = sum + p[2]
  end
  sum = sum % WRAP
  if sum >= 2147483648 then sum = sum - WRAP end
  return table.concat(out) .. ':' .. string.format('%d', sum)
end

local function selects(st, a, b)
  st = tonumber(st); a = tonumber(a); b = tonumber(b)
  return st ~= 0 and (a == 0 or st > a) and (b == 0 or st < b)
end

local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end

local function purge(K, before)
  local old = redis.call('ZRANGEBYSCORE', K[6], '-inf', before, 'LIMIT', 0, 16)
  for _, key in ipairs(old) do
    local cur = redis.call('HGET', K[1], key)
    if cur and string.sub(cur, 33, 33) == 't' then redis.call('HDEL', K[1], key) end
    redis.call('ZREM', K[6], key)
  end
end

-- The feed's next entry: the batch's changes as pairs of key and record,
-- under the id "<number of its last change>-0". Should the change number
-- have fallen behind the feed (its key lost while the feed stayed), the
-- numbers go on above the feed's: readers see a gap and read the whole copy.
local function feed_add(feed, n, pairs)
  local ok = redis.pcall('XADD', feed, string.format('%d-0', n), unpack(pairs))
  if type(ok) ~= 'table' or not ok.err then return n end
  local info = redis.call('XINFO', 'STREAM', feed)
  for i = 1, #info - 1, 2 do
    if info[i] == 'last-generated-id' then
      n = tonumber(string.match(info[i + 1], '^(%d+)')) + #pairs / 2
    end
  end
  redis.call('XADD', feed, string.format('%d-0', n), unpack(pairs))
  return n
end

local function apply(K, A)
  local origin, maxlen, life = A[1], tonumber(A[2]), tonumber(A[3])
  local first, after = string.match(A[4], '^(%d+):?(%d*)$')
  first, after = tonumber(first), tonumber(after)
  local now = now_ms()
  -- A version older than this is older than the tombstone life; a change
  -- (its record begins with its version) compares as its version would.
  local before = math.max(now - life, 0)
  local oldest = string.format('%06x%06x', math.floor(before / 16777216), before % 16777216) .. '0000'
  local last = tonumber(redis.call('HGET', K[3], origin) or '0')
  if first > 0 and after and last < after then
    return redis.error_reply(string.format(
      'COFRIN_ORDER the batch follows change %d of server %s, Redis holds up to %d', after, origin, last))
  end
  local n = tonumber(redis.call('GET', K[4]) or '0')
  local n0 = n
  local refused = 0
  local data, tombs = K[1], K[6]
  local count = (#A - 4) / 3
  -- Changes up to the last seq applied came before.
  local skip = 0
  if first > 0 then
    if last >= first then skip = math.min(last - first + 1, count) end
    if first + count - 1 > last then last = first + count - 1 end
  end
  -- Every record the batch names, read at once; from then on the batch's
  -- own changes are the current state (false: no record).
  local keys, nkeys = {}, 0
  for i = 6 + 3 * skip, #A, 3 do nkeys = nkeys + 1; keys[nkeys] = A[i] end
  local state = {}
  if nkeys > 0 then
    local found = redis.call('HMGET', data, unpack(keys))
    for j = 1, nkeys do state[keys[j]] = found[j] end
  end
  -- The records to write (key, record pairs; a key's latest in place of
  -- its earlier ones) and the feed's pairs, one per change that took effect.
  local out, nout, slot, pairs, npairs = {}, 0, {}, {}, 0
  for i = 5 + 3 * skip, #A - 2, 3 do
    local op, key, change = A[i], A[i + 1], A[i + 2]
    if op ~= 'z' and change < oldest then
      refused = refused + 1
    else
      local cur = state[key] or nil
      local rec, kind, was
      if op == 's' and not cur then
        -- The common case: a new entry, stored as the change came.
        rec, kind = change, 'v'
      else
        local ver = string.sub(change, 1, 16)
        if op == 's' and ver > string.sub(cur, 1, 16) and ver > string.sub(cur, 17, 32) then
          -- A set newer than all there is.
          rec, kind, was = change, 'v', string.sub(cur, 33, 33)
        else
          local _, cv, ck, stamp, extra, cbv, ctail = parse(change)
          local vv, sv, st, val, bv, tail
          vv, sv, kind, st, val, bv, tail = parse(cur)
          was = kind
          -- A counter's state as text, ':' and its value.
          local ktext = kind == 'k' and (tail .. ':' .. val) or nil
          local changed = false
          if op == 's' then
            if ver > vv then vv = ver; kind = 'v'; val = extra; changed = true end
            if ver > sv then sv = ver; st = stamp; changed = true end
          elseif op == 'i' then
            -- Adds up with every increment since the last set, in any
            -- order, once: the origin's part says which it has.
            if ver > bv then
              local c = counter(kind, val, bv, tail)
              local o = string.sub(ver, 15, 16)
              local p = c.parts[o]
              if not p or ver > p[1] then
                c.parts[o] = {ver, ((p and p[2] or 0) + tonumber(extra)) % WRAP}
                kind = 'k'; ktext = counter_text(c)
                if ver > vv then vv = ver end
                changed = true
              end
            end
            if ver > sv then sv = ver; st = stamp; changed = true end
          elseif op == 'r' then
            if ver > vv then vv = ver; kind = 't'; val = ''; changed = true end
          elseif op == 't' then
            if ver > sv then sv = ver; st = stamp; changed = true end
          elseif op == 'p' then
            if ver > vv then
              local sp = string.find(extra, ' ', 1, true)
              if (kind == 'v' or kind == 'k' or kind == 'c') and
                 selects(st, string.sub(extra, 1, sp - 1), string.sub(extra, sp + 1)) then
                kind = 't'; val = ''
              end
              vv = ver; changed = true
            end
          elseif op == 'z' then
            if ck == 'k' or kind == 'k' or kind == 'c' then
              -- A counter on either side: the newer base wins whole (its
              -- copy had read the set the other lacks; the increments it
              -- lacks come again from their servers, whose parts stay as
              -- they were here), the same base takes each origin's newer
              -- part.
              local sbv = ck == 'k' and cbv or ver
              if sbv > bv then
                vv = ver; kind = ck; val = extra
                ktext = ck == 'k' and (ctail .. ':' .. extra) or nil
                changed = true
              elseif sbv == bv and ck == 'k' then
                local c = counter(kind, val, bv, tail)
                local any = false
                for o, p in next, counter('k', extra, cbv, ctail).parts do
                  local q = c.parts[o]
                  if not q or p[1] > q[1] then c.parts[o] = p; any = true end
                end
                if any then
                  kind = 'k'; ktext = counter_text(c)
                  if ver > vv then vv = ver end
                  changed = true
                end
              end
            elseif ver > vv then
              vv = ver; kind = ck; val = extra; changed = true
            end
            if cv > sv then sv = cv; st = stamp; changed = true end
          end
          if changed then
            if kind == 'k' then
              rec = vv .. sv .. kind .. st .. ':' .. ktext
            elseif kind == 'c' then
              rec = vv .. sv .. kind .. st .. ':' .. bv .. ':' .. val
            else
              rec = vv .. sv .. kind .. st .. ':' .. val
            end
          end
        end
      end
      if rec then
        state[key] = rec
        local at = slot[key]
        if at then
          out[at] = rec
        else
          out[nout + 1] = key
          out[nout + 2] = rec
          nout = nout + 2
          slot[key] = nout
        end
        if kind == 't' then
          redis.call('ZADD', tombs, now, key)
        elseif was == 't' then
          redis.call('ZREM', tombs, key)
        end
        n = n + 1
        pairs[npairs + 1] = key
        pairs[npairs + 2] = rec
        npairs = npairs + 2
      end
    end
  end
  if nout > 0 then redis.call('HSET', data, unpack(out)) end
  if n ~= n0 then
    n = feed_add(K[2], n, pairs)
    redis.call('SET', K[4], n)
    -- The entries that hold the last maxlen changes stay.
    if n > maxlen then
      redis.call('XTRIM', K[2], 'MINID', string.format('%d', n - maxlen + 1))
    end
  end
  redis.call('HSET', K[3], origin, last)
  purge(K, now - life)
  return {last, refused}
end

local function hello(K, A)
  local epoch, created = redis.call('GET', K[5]), 0
  if not epoch then epoch = A[2]; redis.call('SET', K[5], epoch); created = 1 end
  local n = tonumber(redis.call('GET', K[4]) or '0')
  local seq = tonumber(redis.call('HGET', K[3], A[1]) or '0')
  local top = redis.call('XREVRANGE', K[2], '+', '-', 'COUNT', 1)
  local last = '0-0'
  if #top > 0 then last = top[1][1] end
  return {epoch, created, n, seq, last}
end

local function claim(K, A)
  local cur = redis.call('GET', K[1])
  if cur and cur ~= A[1] then return 0 end
  redis.call('SET', K[1], A[1], 'PX', A[2])
  return 1
end

redis.register_function('cofrin_apply', apply)
redis.register_function('cofrin_hello', hello)
local function release(K, A)
  if redis.call('GET', K[1]) == A[1] then redis.call('DEL', K[1]) end
  return 1
end

redis.register_function('cofrin_claim', claim)
redis.register_function('cofrin_release', release)
)LUA";
}

#endif
