-- wrk script of bench/hls_bench.sh: each wrk thread (one connection each) plays one channel,
-- fetching its segments in order and wrapping at the end ("inorder"), or jumping to a
-- pseudo-random segment each time ("random").
-- Arguments after "--": the mode, the segment count, then one channel identifier per thread.
local next_thread = 1

function setup(thread)
    thread:set("thread_number", next_thread)
    next_thread = next_thread + 1
end

function init(args)
    random_order = args[1] == "random"
    segment_count = tonumber(args[2])
    channel = args[2 + thread_number]
    segment = 0
    seed = 20261215 + thread_number
end

function request()
    local path = "/media/vod/" .. channel .. "/" .. segment .. ".ts"
    if random_order then
        seed = (seed * 16807) % 2147483647  -- exact in a double
        segment = math.floor(seed / 256) % segment_count
    else
        segment = (segment + 1) % segment_count
    end
    return wrk.format("GET", path)
end

-- One line for the script: requests, bytes, duration in microseconds, failed answers
-- (non-2xx, connect/read/write errors, timeouts), latency median and 99th percentile (us).
function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("wrk_result %d %d %d %d %d %d\n", summary.requests, summary.bytes,
        summary.duration, e.status + e.connect + e.read + e.write + e.timeout,
        latency:percentile(50), latency:percentile(99)))
end
