-- wrk's script for bench/backend.mjs: what phones send lardera-backend, half
-- installation saves and half app opens, each for an installation id of its
-- own, so that no two requests touch one row and the rate limiter or a row
-- lock never stands in for the service's own speed.
--
-- Reads LARDERA_BENCH_APP_ID, LARDERA_BENCH_CLIENT_KEY and LARDERA_BENCH_SEED
-- (the seed keeps two wrk processes run at once from making the same ids), and
-- prints one JSON line of the run's counts and percentiles when it is done.

local threads = {}
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("thread_number", counter)
  table.insert(threads, thread)
end

local appId = os.getenv("LARDERA_BENCH_APP_ID")
local clientKey = os.getenv("LARDERA_BENCH_CLIENT_KEY")
local sent = 0

function init(args)
  local seed = tonumber(os.getenv("LARDERA_BENCH_SEED") or "0") or 0
  -- Every thread has a Lua state of its own, all seeded alike unless told.
  math.randomseed(seed * 1000 + (thread_number or 0) * 7919 + os.time())
  for _ = 1, 10 do math.random() end
end

-- A version 4 UUID in lower-case hex, as a phone makes its installation id.
local function uuid()
  return string.format("%08x-%04x-4%03x-%04x-%04x%08x",
    math.random(0, 0xffffffff), math.random(0, 0xffff), math.random(0, 0xfff),
    0x8000 + math.random(0, 0x3fff), math.random(0, 0xffff), math.random(0, 0xffffffff))
end

function request()
  sent = sent + 1
  -- wrk.format writes Content-Length into the table it is given: a fresh one
  -- each time, or the first body's length would stay for the other kind.
  local headers = {
    ["Content-Type"] = "application/json",
    ["X-Application-Id"] = appId,
    ["X-Client-Key"] = clientKey,
  }
  if sent % 2 == 0 then
    return wrk.format("POST", "/installations", headers,
      '{"installationId":"' .. uuid() .. '","deviceToken":"","channels":["Zola"]}')
  end
  return wrk.format("POST", "/events/app-open", headers, '{"installationId":"' .. uuid() .. '"}')
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"durationUs":%d,"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d,' ..
    '"p50Us":%d,"p90Us":%d,"p99Us":%d,"maxUs":%d}\n',
    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max))
end
