// The command road: a sendMessage sealed by a device on the LAN hub, opened
// and admitted by the real ingress, scheduled, routed to the command handler,
// handed to the bridge tunnel and its conversation store, answered at once by
// the fake host, and the receipt delivered and sealed back to the device;
// beside a floor measured in the same run: what any command costs at least
// (one AES-256-GCM open, a JSON decode, a JSON encode and an AES-256-GCM seal
// of the same command bytes).
//   - per command, with 1 and 16 devices taking turns: best time and ratio;
//   - latency from send to opened receipt: p50 and p99 over the run, split by
//     the records the road writes (below), and the device's own share of it
//     (its encode and seal of the command and its open of the receipt, timed
//     on each command: device_us, and device_share of the road's p50).
//
// Measured (release -O2, shared 8-core machine under load; x = road / floor in
// the same run, 1 device):
//   as first built                                          125.1 us  x13.0
//   expiry task left asleep when nothing is timed (no
//   cancellation unwound per request), pump passes as posted
//   handlers, ids from per-thread blocks of kernel bytes    103.4 us  x11.1
//   the LAN write deadline waits with Clock::reached (no
//   cancellation unwound per write)                          84.0 us  x9.5
//   SHA-256 fetched once with a context per thread; no
//   trace fields for untraced replies                        81.6 us  (floor noisy)
//   (tried, not kept: Asio's recycling cache at 16 blocks,
//   84.0 us: no gain)
//   side by side, the first build and the last, one run each:
//     1 device:   122.0 us x13.2 -> 80.5 us x9.1; p50/p99 126.7/207.8 -> 83.3/131.6 us
//     16 devices: 123.0 us x15.4 -> 81.1 us x10.7; p50/p99 125.2/196.5 -> 81.8/123.5 us
//   split (1 device, p50/p99): send -> completion record 52/91 us, completion
//   -> opened receipt 30/60 us; durationMs and sourceMs read 0 (whole
//   milliseconds on the harness's manual clock); a command receipt writes no
//   queueMs/writeMs records (only traced replies do).
// December 2026, release, shared 15-core machine at load 5 to 15, old and
// new binaries alternated, median of five rounds [range]; the latency run
// now times its floor beside every command (x_p50, x_p99: the road's p50 and
// p99 over the floor's p50):
//   before: 1 device p50/p99 54.8/155 us, floor 7.3 us, x_p50 7.5 [6.6-8.0],
//     x_p99 20.9 [19.1-25.1]; 16 devices 52.5/150 us, x 7.3 / 20.8;
//     SendMessageRoad x 7.2 (1) and 8.5 (16)
//   seals without a getrandom call (a nonce sequence per thread), AES-GCM
//   key schedules kept for the last 32 keys (the floor's key and the
//   device's took turns: a new key schedule on every seal and open), JSON
//   strings appended in runs, send-order lanes reused: 1 device 50.5/151 us,
//   16 devices 51.3/136 us; but the floor fell more, to 4.9 us (it paid the
//   same getrandom call and key schedules), so x_p50 is 10.3 [9.9-10.5] and
//   x_p99 31 [26-36] (1 device), 10.3 and 28 (16); SendMessageRoad x 9.9
//   and 10.5. Instructions per command (callgrind): 294k -> 280k, the floor
//   49k -> 38k; about 480 allocations per command and floor.
//   Dates written digit by digit (not through snprintf), a UUID's text
//   filled in place, downlink envelopes made from their extras, an
//   untraced reply's windows searched once, the command receipt's text
//   written directly: a receipt's encoding 25.6k -> 4.2k instructions, the
//   command 280k -> 251k, the floor 38.5k as it was (callgrind; room for a
//   small JSON text reserved up front saved under 1k, not kept: a kept text
//   would have held 256 bytes whatever its length). Load 9 to 14, five rounds, median [range]: x_p50 8.9
//   [8.5-9.7], x_p99 26 [24-37] (1 device), 9.2 [8.8-9.5] and 26 [24-36]
//   (16); SendMessageRoad x 8.4 [8.3-9.2] (1) and 9.3 [8.7-10.3] (16).
//   What is left is spread thin, no stage above 12%: the road makes four
//   JSON passes to the floor's two (the device's encoding, the ingress
//   parse, the typed decode of the parsed request, the receipt), two seals
//   and two opens to its one each, about 480 allocations, and 19 strand
//   dispatches a command (ingress, scheduler, handler, store, writer and
//   the hub's legs), with a task spawned per request and per pump pass.
//   Callgrind counted 5 spawns a command: the request's business task, the
//   send order's write task, the leg write's send task and its deadline task
//   (each on a strand of its own), and the harness's.
// December 2026, same machine at load 3, old and new binaries alternated,
// five rounds, median [range]:
//   before: x_p50 8.92 [8.81-9.41], x_p99 28.3 [23.5-33.0] (1 device), 9.09
//     [8.90-9.24] and 24.6 [20.0-30.3] (16); SendMessageRoad x 8.99
//     [8.83-9.21] (1) and 9.47 [9.29-10.40] (16)
//   the write deadlines of the leg writes watched by one task that sleeps
//   until the earliest (a write used to spawn a deadline task, cancelled when
//   the write finished first): x_p50 8.16 [7.74-8.78], x_p99 24.0 [19.5-29.4]
//   (1), 8.35 [7.94-8.37] and 23.3 [22.1-25.9] (16); SendMessageRoad x 8.07
//   [7.73-8.24] and 8.65 [7.97-8.91]. Instructions per command (callgrind,
//   whole iteration with the floor and the device's side) 307k -> 286k;
//   allocations 460 -> 413; strand dispatches 19 -> 15; spawns 5 -> 4.
//   The leg write's send task on the write's own strand (no strand made per
//   write), the frame's bytes moved into it rather than copied twice, the
//   send order's operation moved into its task rather than copied: 286k ->
//   282k instructions, 413 -> 404 allocations, 15 -> 14 strand dispatches; at
//   load 7 (floor 4.5 us), five rounds against the step before: x_p50 8.41
//   [8.01-8.76] (before 8.75 [8.32-9.20]) at 1 device, 8.37 [8.33-8.72]
//   (8.67 [8.30-8.92]) at 16; x_p99 34.8 [22.5-173.5] (28.2 [26.9-50.6]) and
//   22.8 [18.7-39.3] (22.2 [20.7-35.1]), p99 as noisy as the load;
//   SendMessageRoad x 7.71 [7.48-7.79] (7.99 [7.68-8.32]) and 8.54
//   [8.00-8.60] (9.49 [8.61-10.02]).
//   (tried, not kept: the send as a bare co_spawn with a cancellation signal
//   of its own, -1.5% instructions; the signal died with the write while a
//   stalled send still held its slot.)
//   The typed decode reads the ingress's parsed request in place (it copied
//   the whole document first): 282k -> 277k instructions, 404 -> 385
//   allocations; load 6.5, five rounds against the step before: x_p50 8.01
//   [7.43-8.24] (8.12 [7.66-8.55]) at 1 device, 7.92 [7.57-8.37] (8.39
//   [7.87-8.82]) at 16; x_p99 22.8 [17.9-26.9] (22.2 [18.9-27.9]) and 18.8
//   [17.1-24.5] (20.7 [17.6-28.7]); SendMessageRoad x 7.75 [7.11-8.44]
//   (7.30 [7.07-9.63]) and 8.20 [7.07-9.33] (8.57 [8.13-9.80]).
//   The engine's tasks (launched work, the business task of a request, the
//   send order's write task) on strands of the io_context's own executor
//   rather than of the executor wrapper around it: such a strand fits in the
//   wrapper, where a strand of the wrapper did not, so every copy of the
//   executor and every hold of its work was a heap allocation.
//   277k -> 260k instructions, 385 -> 321 allocations a command; load 4.5,
//   five rounds against the step before: x_p50 7.33 [7.04-7.86] (7.83
//   [7.73-8.49]) at 1 device, 7.42 [7.10-7.72] (7.77 [7.61-8.20]) at 16;
//   x_p99 24.4 [19.0-31.5] (21.3 [20.4-30.5]) and 19.8 [17.3-29.6] (19.7
//   [17.9-27.9]); SendMessageRoad x 7.09 [6.77-7.19] (7.54 [7.42-8.03]) and
//   7.49 [7.42-9.59] (7.88 [7.74-9.04]).
//   An untraced reply's sealed send makes no record fields nor correlation
//   text, and hands its release on by move: 260k -> 257k instructions, 321
//   -> 316 allocations; five rounds against the step before: x_p50 7.57
//   [6.75-7.86] (7.64 [7.47-9.29]) and 7.17 [6.93-8.19] (7.46 [7.25-7.89]);
//   x_p99 30.1 [17.6-32.4] (22.4 [20.9-31.7]) and 25.0 [17.3-31.7] (23.4
//   [22.3-29.6]), within the load's noise; SendMessageRoad x 6.79
//   [6.60-6.89] (7.05 [6.80-7.77]) and 7.36 [6.98-7.91] (8.16 [7.53-9.18]).
//   All of the above against the start of the round, load 7, five rounds
//   alternated: x_p50 8.84 [8.80-9.28] -> 6.96 [6.83-7.35] (1 device), 8.90
//   [8.84-9.04] -> 7.19 [6.97-7.40] (16); x_p99 26.9 [22.2-33.3] -> 25.0
//   [20.3-25.7] and 25.3 [20.2-29.5] -> 22.3 [18.5-26.3]; road p50 about 25
//   -> 20 us beside a floor of 2.8 us; SendMessageRoad x 8.91 [8.60-8.96] ->
//   6.90 [6.35-7.03] and 9.29 [9.16-9.52] -> 7.26 [7.05-7.33].
//   Left, per command (callgrind): 203k instructions from send to receipt
//   (the device's own encoding and seal about 21k of them) beside the
//   floor's 38k; the ingress's frame handling about 33k (its parse 20k), the
//   handler's delivery 21k, the completion record 12k (with the harness's
//   recording sink), the sealed write about 16k; 316 allocations, 77 of them
//   Asio's recycled blocks missing its two-slot cache (coroutine frames and
//   handlers; the cache size is one build-wide definition), the rest JSON
//   nodes, log fields, closures; 3 task spawns (the request's business
//   task, the send order's write task, the leg write's send task).
// December 2026, the next round (load 1.3 to 3, old and new binaries
// alternated; allocations and instructions a command are the whole
// 2000-command latency run's counts (memcheck, callgrind) over 2000):
//   Actors on strands over the io_context's own executor where that is their
//   base (the scheduler, handler, store and writer hops were still on
//   strands of the wrapper, one heap allocation per copy of the strand and
//   per hold of its work): 318 -> 303 allocations, 264k -> 259k
//   instructions; five rounds against the start: x_p50 7.06 [6.86-7.38]
//   (7.17 [6.95-7.90]) at 1 device, 7.13 [7.04-7.87] (7.24 [7.13-7.43]) at
//   16; x_p99 24.9 [22.0-28.2] (25.3 [21.7-30.6]) and 21.6 [20.7-25.6] (21.7
//   [18.6-23.4]); SendMessageRoad x 6.75 [6.61-6.80] (6.78 [6.68-6.98]) and
//   7.19 [6.98-7.53] (7.53 [7.36-7.98]); ten rounds more: x_p50 7.00
//   [6.66-7.67] (7.28 [6.85-8.32]) and 7.05 [6.60-7.44] (7.34 [6.94-7.50]),
//   SendMessageRoad x 6.67 (7.02) and 7.20 (7.46).
//   The once-only releases of a downlink job (its retained bytes, its claim
//   on a queued result) held as a shared state by value rather than as a
//   std::function around one: the job's closures copy them without
//   allocating. 303 -> 297 allocations, 259k -> 257k instructions; ten
//   rounds against the step before, within the noise: x_p50 7.28
//   [6.96-9.66] (7.30 [6.74-9.41]) and 7.22 [6.71-8.14] (7.20 [6.92-7.70]);
//   SendMessageRoad x 6.54 (6.57) and 7.19 (7.36).
//   Both against the start of the round, ten rounds alternated, load 1.3:
//   x_p50 7.62 [7.03-10.6] -> 6.92 [6.46-7.45] (1 device), 7.46 [7.19-7.83]
//   -> 7.07 [6.81-7.22] (16); x_p99 28.0 [23.4-87.9] -> 25.2 [18.6-41.0] and
//   24.1 [17.9-63.7] -> 22.8 [18.8-25.8]; road p50 20.7 -> 19.3 us beside a
//   floor of 2.7 us; SendMessageRoad x 7.06 [6.50-7.29] -> 6.61 [6.19-6.74]
//   and 7.60 [7.42-12.8] -> 7.12 [6.94-7.76].
// December 2026, the stages' own work (load 2 to 3, old and new binaries
// alternated; instructions and allocations a command are callgrind's counts
// over the latency run at 1 device, floor and device side included, over its
// 4000 commands):
//   The device's share now timed beside the road: about 1.8 us of a p50 of
//   17 to 19 us, device_share 0.11 [0.09-0.11] at 1 and at 16 devices; the
//   host's side is the other nine tenths.
//   The ingress reads a frame's JSON in one pass of its own (the same
//   documents and refusals as the general parser, checked by a fuzz target
//   against it) instead of nlohmann's lexer, its token buffers and a separate
//   depth scan: its parse 19.7k -> 7.7k instructions, the whole 249k -> 238k,
//   295 -> 283 allocations. The replay window keeps each session's key digest
//   by generation (a SHA-256 of the key and two texts on every frame), the
//   completion record adds its fields at the map's end in their order:
//   238k -> 232k instructions, 283 -> 280 allocations; the frame handling
//   33k -> 18k. Both against the start, ten rounds: x_p50 7.04 [6.66-7.74]
//   -> 6.70 [6.52-7.78] (1 device), 7.20 [6.93-7.72] -> 6.83 [6.66-8.33]
//   (16); x_p99 26.9 [21.0-30.4] -> 24.4 [19.4-27.7] and 21.4 [17.6-34.4] ->
//   20.7 [17.6-29.0]; road p50 19.1 -> 17.6 us beside a floor of 2.6 us.
//   The common command frame (a "sendMessage" envelope of the usual shape)
//   read by the ingress straight into the codec's request in the same pass,
//   carried to routing beside the plaintext; no document is built, read for
//   the admission key, decoded and freed for it (any other shape, and a
//   command the codec would refuse, still takes the document road): 232k ->
//   220k instructions, 280 -> 263 allocations; the frame handling 18k ->
//   15k with the decode in it, routing 8.4k -> 4.4k. Load 5.4, ten rounds
//   against the step before: x_p50 6.24 [5.96-6.46] (6.71 [6.32-7.27]) at 1
//   device, 6.34 [6.10-7.34] (6.94 [6.58-7.25]) at 16; x_p99 23.2
//   [19.7-31.7] (27.0 [19.3-32.3]) and 20.7 [17.2-25.4] (20.9 [18.9-28.2]).
//   The receipt's raw values and dates written between quotes as they are
//   (nothing in them to escape), and this benchmark's record hook looking its
//   field up once (it runs inside the road's time): 220k -> 217k
//   instructions; load 8, ten rounds against the step before, within the
//   noise: x_p50 6.09 [5.68-6.37] (6.25 [6.03-6.71]) and 6.26 [5.72-6.52]
//   (6.30 [6.08-7.25]).
//   All three against the start of the round, load 8.5, ten rounds
//   alternated: x_p50 7.17 [6.99-7.56] -> 6.23 [5.62-6.33] (1 device), 7.28
//   [6.99-7.62] -> 6.29 [5.87-6.43] (16); x_p99 31.8 [23.3-44.6] -> 26.6
//   [18.3-42.0] and 23.8 [19.5-26.6] -> 21.0 [19.4-31.1]; 249k -> 217k
//   instructions and 295 -> 263 allocations a command; the device's share
//   0.11 [0.11-0.12] of the road's p50 (about 24k of the command's
//   instructions: its encode 15k, its seal and its open); SendMessageRoad x
//   6.71 [6.32-7.04] -> 5.69 [5.36-5.78] and 7.32 [6.75-7.43] -> 6.42
//   [5.92-7.48] (five rounds).
//   (tried, not kept: the connection's text made only for the records of
//   dropped frames and traced replies, the frame count in the sequence
//   check's lock section: 217k -> 216k instructions, but x_p50 6.21 (5.88)
//   and 6.38 (6.08) in ten rounds against the step before.)
// December 2026, the road's machinery (load 2.5 to 9, old and new binaries
// alternated, five rounds, median [range]; instructions, allocations, strand
// dispatches and mutex locks a command are callgrind's counts over the latency
// run's 4000 commands, the floor and the device's side included):
//   A spawned task runs its factory in its own frame (a coroutine around the
//   factory made one frame more per spawn); an actor's hop co_spawns the body
//   itself from hopTo's one coroutine (the hop, the forwarding and a lambda
//   around the body were three); the send order's writes run on one strand of
//   the order's, made once (a strand per write before), started by a bare
//   co_spawn, since nothing cancels or awaits them (but see the third step):
//   249.1k -> 242.9k instructions, 295 -> 284 allocations, 18 -> 16 strand
//   dispatches, 165 -> 157 mutex locks; x_p50 7.07 [6.72-7.34] -> 7.22
//   [6.56-8.07] at 1 device (its floor moved between 2.8 and 4.7 us from round
//   to round), 7.19 [7.10-7.48] -> 6.84 [6.60-6.87] at 16; x_p99 22.6
//   [19.1-24.6] -> 25.0 [22.0-33.2] and 20.1 [18.5-26.1] -> 25.2 [17.5-28.4],
//   p99 within the load's noise.
//   The business queue keeps the index nodes of the records it gives up (up to
//   32 of each kind) and refills them on the next push: 242.9k -> 241.4k
//   instructions, 284 -> 273 allocations; x_p50 6.96 [6.57-7.16] -> 6.64
//   [6.58-6.78] and 6.78 [6.76-8.11] -> 6.85 [6.77-7.29]; x_p99 30.3
//   [24.6-33.0] -> 24.4 [21.4-25.0] and 21.6 [18.2-23.5] -> 20.7 [14.1-32.2].
//   The write's first turn deferred again: co_spawn enters an idle strand at
//   once, inside the call, so the bare co_spawn had started each write inside
//   the send order's own section (a call the write made into the order would
//   have run in the middle of a pick; a test now checks that a write starts
//   outside the order's strand); it now posts itself first, as spawn does:
//   241.4k -> 242.7k instructions, 273 -> 274 allocations, 16 -> 17 strand
//   dispatches; x_p50 7.31 [6.95-8.68] -> 6.49 [6.26-7.54] and 6.93
//   [6.79-7.23] -> 6.84 [6.50-7.16], the load's noise.
//   All three against the start, fifteen rounds at load 4.5: x_p50 7.28
//   [6.64-7.91] -> 7.15 [6.36-7.65] (1 device), 7.19 [6.76-10.17] -> 6.94
//   [6.44-7.53] (16); x_p99 26.4 [20.6-48.3] -> 28.3 [17.5-30.3] and 22.1
//   [17.2-85.3] -> 22.3 [15.5-29.5]: 2.6% fewer instructions, 7% fewer
//   allocations, one strand dispatch fewer, within the noise of a shared
//   machine whose floor moved between 2.7 and 5.1 us from run to run. The goal
//   (x_p50 2, x_p99 3) is far off: the road runs on one thread without a
//   system call, so its time follows its instructions, and 2x its floor would
//   need about a third of them. The other ratios of this program that run the
//   send order, tasks or hops (pump, sealed downlink write, broadcasts,
//   command action, journal runs, peer journaled writes), with the first two
//   steps, three to five rounds each: none worse beyond its noise (e.g.
//   BroadcastPerSession/100 x_sealOpen_per_session 2.20 -> 1.93,
//   SealedDownlinkWrite/100 7.88 -> 6.99, JournalRun 1.32 -> 1.28).
//   Left, by self cost a command (243k): malloc and free 49k (20%; about 177
//   instructions a pair, as bursts of one size overflow glibc's per-thread
//   cache of 7 blocks), JSON 44k, string and memory copies 36k, Asio 32k,
//   crypto 25k, mutexes 9k (25 of the 161 locks are the harness's polls of its
//   io_context, 18 its manual clock's). Of the allocations, 68 a command are
//   Asio's recycled blocks missing its two-slot cache (asked of it out of
//   line, a command: about 21 coroutine frames, one per coroutine and per
//   operation awaited through use_awaitable, 23 handlers and 17 cancellation
//   handlers, one per operation awaited in a task with a slot): a larger cache
//   is one build-wide definition, tried at 16 blocks when the road was four
//   times as long. The machinery per command is now 3 co_spawns (the business
//   task, the send order's write, the leg write's send, each a dispatch in and
//   a dispatch of its completion), one hop (the store's submit) and 17 strand
//   dispatches; the send order still starts each write on a later turn of its
//   strand (a retirement queued behind the enqueue finds the work still
//   queued), and the write and its send are two tasks so that the write
//   deadline can resume the order without waiting for a send that ignores
//   cancellation.
// December 2026, the host's stages after the ingress (load 2 to 6, old and
// new binaries alternated; instructions and malloc calls a command are
// callgrind's counts over the 2000-command latency run at 1 device, floor
// and device side included):
//   The receipt handed on instead of copied three times (the journal's copy
//   made only under a journal, the delivery's encoder moving it out, the
//   sealed send sealing the job's own shared payload), routing moving its
//   context and request into the handler (a copy of each, the box nonce and
//   the command's text among them), a decoded command's bytes not copied
//   for routing (nothing reads them), the completion record's texts moved
//   in, a short id written without the whole id's text, a downlink job's
//   correlation made only when it is traced, a payload that fits in one
//   trace window searched once, ASCII map keys compared without building
//   their NFC forms (every log field insert and lookup compares keys), the
//   admission key moved into its record: 217.8k -> 213.7k instructions, 243
//   -> 230 malloc calls; the handler's delivery 16.4k -> 13.9k (the
//   completion record 9.3k -> 8.5k), the downlink job 4.7k -> 3.2k, routing
//   4.3k -> 3.6k, admission 3.9k -> 3.7k. Ten rounds against the start:
//   x_p50 6.53 [5.83-7.22] -> 5.95 [5.37-6.78] (1 device), 6.36 [6.09-6.94]
//   -> 5.97 [5.53-6.49] (16); x_p99 26.7 [17.9-31.0] -> 21.5 [16.8-29.0] and
//   20.8 [17.3-27.0] -> 19.8 [15.2-23.3]; SendMessageRoad x 5.54
//   [5.14-8.17] -> 5.47 [5.06-5.93] and 6.38 [6.19-7.03] -> 6.18
//   [5.49-6.74]; the floor's p50 moved between 2.6 and 5.1 us from run to
//   run (a run is a fifth of a second). The other downlink ratios, three
//   rounds: SealedDownlinkWrite/262144 x_sealOpen 2.14 [2.11-2.21] -> 1.77
//   [1.73-1.97] (the payload no longer copied to be sealed), /4096 2.61 ->
//   2.62, /100 8.02 [7.41-8.25] -> 7.80 [7.22-8.16] (seven rounds);
//   BroadcastPerSession x_sealOpen_per_session 2.68 -> 2.61 (1 session),
//   2.20 -> 2.15 (10), 2.14 -> 2.15 (100). Left in these stages: the
//   completion record's five map nodes and the recording sink's copy of the
//   record (3.4k with this benchmark's hook, harness only), the sealed
//   send's seal (4k of its 5.3k), the leg write's send task and deadline
//   watch (5.8k, task machinery), the business queue's push and pump (2k).
// December 2026, the road's allocations (load 3 to 6, old and new binaries
// alternated; allocations a command are memcheck's count over the latency
// run at 1 and 16 devices over its 4000 commands, instructions callgrind's,
// the floor and the device's side included; before: 241.7 allocations and
// 210.9k instructions a command):
//   (tried, not kept: Asio's recycling cache at 8 and at 16 blocks a purpose,
//   build-wide: 241.7 -> 227.6 and 220.6 allocations, but 210.9k -> 212.5k
//   and 216.7k instructions, and x_p50 in fifteen rounds 6.07 [5.50-6.88] ->
//   6.30 [5.71-8.22] and 6.27 [5.74-7.00] at 1 device, 6.02 [5.69-6.61] ->
//   6.25 [5.86-8.53] and 6.47 [5.85-8.61] at 16. Asio walks every slot on
//   each allocation and release, a block of another size still misses (it
//   frees one and allocates anew), and each io_context::poll, as this
//   harness drives the road, makes its own per-thread cache and frees it on
//   return, so the blocks kept live only for one poll; a thread in run()
//   keeps them.)
//   A message's command moves through the store's strand, its send and the
//   bridge tunnel instead of being copied at each (the run is the command's
//   last use; the agent id prefix and the failure receipt's inputs are taken
//   before it), and a downlink job's correlation text is the connection id's
//   text itself rather than a copy of it: 241.7 -> 235.7 allocations, 210.9k
//   -> 209.0k instructions; fifteen rounds, within the noise: x_p50 6.01
//   [5.58-7.50] -> 6.11 [5.49-7.40] at 1 device, 6.28 [5.76-6.86] -> 6.08
//   [5.65-8.59] at 16; x_p99 23.1 [17.9-30.7] -> 25.1 [16.0-33.7] and 21.6
//   [16.0-32.0] -> 20.2 [14.0-40.8]; SendMessageRoad x 5.51 [5.15-5.84] ->
//   5.56 [5.27-5.92] and 6.26 [5.69-7.51] -> 6.50 [5.66-7.57].
//   Left of the allocations, spread thin: 68 a command are Asio's blocks
//   (frames, handlers, cancellation handlers), about 40 nlohmann's nodes and
//   strings (the floor's and the device's JSON among them), about 12 log
//   and completion record fields and their copies, the downlink job's
//   shared states and closures (8), the leg write's (4), the admitted
//   frame's (4 and 2 copies of its bytes), the sealing contexts (3 a seal, 3
//   an open), ids written as text (4); the routed request is still copied
//   once out of the admitted frame's shared record, which its expiry
//   closures share.
// December 2026, the road's tail (load 1 to 5): what the slowest 1% of the
// latency run's commands do, read from an experiment build that logged each
// command with its allocations and their bytes, page faults, context
// switches, heap growth, the harness's polls and waits and each handler the
// harness ran, timed one by one (the machine has no hardware counters).
//   Most of the slowest 1% do the same work as the median command: the same
//   16 handlers, 115 to 117 operator new calls, no page fault, no context
//   switch, no wait; one handler takes 20 to 300 us more, a different command in every
//   run, and each handler is hit as often as its length would have it (about
//   once per millisecond of handler time). A loop that only reads the clock
//   sees the same stretches on this machine (a virtual machine: 400 to 700 a
//   second of 15 to 270 us, with no interrupt counted in the guest), so they
//   are the machine's: a command of 17 to 30 us is hit in 1 to 3% of the runs
//   and p99 falls among the hit ones; the floor (2.7 us) is hit in 0.3%.
//   The others came back at the same commands in every run and did more: the
//   harness's recording log sink (a copy of each record; its list doubling
//   at 512 and 1024 records, 150 to 450 us, with page faults on the next
//   commands), the fake host's list of commands, the recording ingress's list
//   of frames with a copy of each payload and the device's inbox (each
//   doubling at the 512th and 1024th, 80 to 170 us); and, of the product, the
//   replay window's nonce set rehashing as it grows (the 257th, 541st and
//   1109th box of a key: 60 to 470 us, a walk over every cold node).
//   The harness keeps nothing per command here now: the sink hands each
//   record to this benchmark's hook only, the recording ingress and the fake
//   host count frames and commands, the device's inbox is emptied after each
//   receipt outside the timed part, the hook's lists have room for the run.
//   The road does what it did; the harness no longer adds to its time, at
//   the median either (a record, a frame and a command copied per command).
//   Twenty rounds alternated: x_p50 6.30 [5.59-7.28] -> 5.41 [5.17-6.03] at
//   1 device, 6.23 [5.90-7.73] -> 5.63 [5.40-7.01] at 16; x_p99 23.2
//   [15.5-33.4] -> 17.4 [12.5-24.8] and 18.6 [14.6-25.7] -> 15.4
//   [11.2-23.3]; the floor's p99 6.6 [4.4-17.7] and 6.2 [5.1-12.3] us.
//   The replay window's nonces of a key in a ring with an open-addressed
//   table of ring positions (connector/ingress/nonce_window.h) instead of a
//   list of texts beside a set of nodes: its growth copies contiguous entries
//   (the 256th, 512th and 1024th box: 10 to 50 us, where the set's rehash
//   took 16 to 23, 35 to 53 and 98 to 164 us at the 257th, 541st and 1109th,
//   a walk that grows with the set), a box no longer allocates in it, and
//   once the window is full nothing is allocated. Forty rounds against the step
//   before (two sets of twenty): x_p50 5.48 [5.16-6.43] -> 5.39 [5.11-5.56]
//   and 5.53 [5.24-5.95] -> 5.36 [5.03-5.69] at 1 device, 5.61 -> 5.58 and
//   5.61 -> 5.56 at 16; x_p99 18.6 [15.8-26.0] -> 17.5 [14.9-24.1] and 19.4
//   [14.6-26.5] -> 17.5 [13.4-26.7] at 1 device, 18.4 -> 17.2 and 18.4 ->
//   17.3 at 16. IngressRoad x_sealOpen, ten rounds, within its noise: 19.9
//   [18.6-23.8] -> 20.8 [17.2-28.1] at 16 devices, 25.1 -> 25.5 at 256.
//   Both against the start, two sets of ten rounds alternated (load 5.5):
//   x_p50 5.98 [5.42-6.67] -> 5.40 [5.17-5.70] and 5.90 -> 5.40 at 1
//   device, 6.11 [5.56-6.97] -> 5.58 [5.33-5.85] and 6.09 -> 5.57 at 16;
//   x_p99 20.6 [16.9-32.7] -> 18.1 [14.5-23.3] and 22.7 -> 19.6 at 1 device,
//   20.3 [14.3-31.1] -> 15.8 [15.1-25.3] and 20.2 -> 18.3 at 16; the road's
//   us_p50/us_p99 26.6/96.4 -> 24.5/72.3 (1 device) and 27.7/92.7 ->
//   26.3/75.6 (16), the floor's p99 7.1 -> 6.4 and 6.8 -> 6.6 us (its p50
//   4.7 us in these rounds: the machine ran slow); SendMessageRoad x 5.42
//   [5.12-5.55] -> 4.92 [4.77-5.00] and 6.02 [5.74-6.28] -> 5.55
//   [5.37-5.85] (five rounds). The road's p99 is now about 3 times its p50.
//   What is left of the tail is the machine's: in the same experiment build
//   after both steps, no slow command comes back at the same place in six
//   runs at 1 device and three at 16, and the slowest 1% make the same 105
//   to 108 operator new calls as the median command (106), one page fault
//   among the 180 of them; one handler of theirs is 40 to 120 us long. The
//   heap is never trimmed in a run, and grows at most once in one now (20
//   times before, with the harness's lists). p99 at 3 times the floor would
//   need a road short enough to be hit in fewer than 1% of its commands, or
//   a machine that does not stop its threads a few hundred times a second.
// December 2026, the command's task machinery, measured before the tail's
// round above (its harness) was merged (load 4.5 to 9.6, old and new
// binaries alternated; instructions, malloc calls and mutex locks a command
// are callgrind's counts over the 2000-command latency run at 1 device,
// floor and device side included; before: 212.5k instructions, 226.3 malloc
// calls, 160.4 locks, one strand made a command):
//   The leg write's send a bare co_spawn (no task state, lock, waiter list or
//   handle a frame), its cancellation signal, race and completion one shared
//   state that the send's completion keeps alive while a stalled send holds
//   the signal (where the send tried as a bare co_spawn before lost it), so
//   the deadline's closures fit in a std::function; the send order's write
//   posted to the writes' strand and co_spawned from that turn, where co_spawn
//   enters it at once (it entered an idle strand inside pump() and posted a
//   second turn from the task), running the operation's own task with its end
//   reported by the completion (no coroutine around it); the scheduler's
//   guarded bodies run by reference (a std::function copy of the work's
//   closure a request) and the business body guarded in its task's frame; a
//   business task's strand handed on to a later one when its body ends (a
//   strand made a request took the strand service's lock and two
//   allocations; a test checks that bodies running at once never share one);
//   a write counted once takes no node in the send order's set of counted
//   ids: 212.5k -> 209.1k instructions, 226.3 -> 219.2 malloc calls, 160.4
//   -> 154.4 locks, strands made 1 -> 0 a command. Twenty rounds against the
//   start: x_p50 5.93 [5.22-6.64] -> 5.71 [5.25-8.05] (1 device), 5.89
//   [5.59-7.14] -> 5.76 [5.37-6.16] (16); x_p99 20.3 [15.9-28.4] -> 19.1
//   [16.0-30.9] and 18.4 [14.7-27.6] -> 17.5 [14.7-24.9]; SendMessageRoad x
//   5.22 [5.01-6.20] -> 5.09 [4.82-6.12] and 6.12 [5.53-7.94] -> 5.96
//   [5.46-7.26]: 1.6% fewer instructions, within the noise of a machine whose
//   floor moved between 2.9 and 5.6 us from run to run. The other ratios that
//   run tasks and the send order, five rounds (pump ten): none worse beyond
//   its noise (PumpOverLanPair/1/100 3.31 -> 3.33, SealedDownlinkWrite/100
//   8.19 -> 7.53, BroadcastPerSession/10 x_sealOpen_per_session 2.09 -> 2.04,
//   CommandAction 2.51 -> 2.18, JournalRun 1.10 -> 1.14 [1.03-1.23 before],
//   PeerJournaledWrites 0.99 -> 1.04 [0.94-1.14 before]).
//   (tried, not kept: spawn() posting its task and co_spawning it from that
//   turn rather than posting from the task's first step: 211.6k -> 212.1k
//   instructions, one handler more for every spawn made from outside its
//   executor and the factory, a business record's closure, moved once more.)
//   Left of the machinery, a command: the same 3 co_spawns (the business
//   task, the send order's write, the leg write's send) and one hop (the
//   store's submit, six coroutine frames with its forwarding of the
//   cancellation), 18 strand executions, 21 coroutine frames, 24 handlers
//   and 17 cancellation handlers asked of Asio's recycler; the business task
//   waits for its receipt's write through the send order's batch (an async
//   stream, a batch entry and a posted enqueue); each piece is now a few
//   hundred instructions; Asio's own code 31.9k -> 30.9k instructions a
//   command by self cost (15%), with malloc and free for its blocks beside.
//   On the tail's round (merged), against it, load 9, forty rounds
//   alternated (two sets of twenty, the order swapped): 205.7k -> 203.2k
//   instructions, 216.2 -> 209.1 malloc calls, 159.4 -> 153.4 locks; x_p50
//   5.38 [4.88-5.92] -> 5.14 [4.85-5.95] (1 device), 5.53 [4.99-6.11] ->
//   5.41 [5.01-5.98] (16); x_p99 15.3 [9.9-22.6] -> 16.1 [11.4-25.9] and
//   15.6 [10.8-21.2] -> 15.7 [11.6-24.0], the machine's stretches; Send-
//   MessageRoad x 5.11 [4.62-6.35] -> 4.81 [4.56-5.69] and 5.85 [5.37-7.62]
//   -> 5.71 [5.12-7.90].
// December 2026, the host's stage work (load 7, old and new binaries
// alternated; allocations and instructions a command are callgrind's counts
// over the latency run at 1 and 16 devices, its 4000 commands, floor and
// device side included; no nlohmann value is built on the host's side any
// more: the JSON left is the floor's and the device's):
//   The admitted frame's decoded command and box nonce handed to routing
//   rather than copied out of its shared record (the scheduler ran a body
//   through a copy of it), a downlink job's claim and payload kept in its one
//   shared context and a once-action's action in its own state (8 blocks a
//   job -> 4), the admission key "cmd:" and the id written in one block, the
//   scheduler's hold, watch, running-body and due-instant nodes kept for the
//   next request: 224.6 -> 208.6 allocations, 205.6k -> 202.6k instructions.
//   A receipt's dates written into its text without a string each, the replay
//   window's full nonce set refilling the node of the nonce it forgets (since
//   replaced by the nonce ring above, which allocates nothing once full), the
//   byte accounts' nodes kept, and the scheduler's withLock calling its
//   closure in place (a std::function of three references was a heap block
//   on every charge and release): 208.6 -> 201.6, 202.6k -> 200.9k.
//   Both against the start, ten rounds: x_p50 6.04 [5.52-6.31] -> 5.59
//   [5.29-6.07] (1 device), 6.20 [5.75-7.01] -> 5.66 [5.39-5.97] (16); x_p99
//   24.8 [19.2-38.3] -> 21.8 [18.6-30.5] and 20.8 [14.1-25.1] -> 17.1
//   [11.5-20.3]; road p50 17.7 -> 17.1 us and 18.2 -> 16.7 us beside a floor
//   of 2.9 to 3.0 us; SendMessageRoad x 5.45 [5.12-5.82] -> 5.21 [4.83-5.70]
//   and 6.29 [5.84-6.63] -> 5.87 [5.60-6.33]. The other ratios of this
//   program on the same roads, three rounds: none worse beyond its noise
//   (SealedDownlinkWrite/100 8.58 -> 8.41, BroadcastPerSession/10 per
//   session 2.11 -> 2.01, IngressRoad/16 devices/100 bytes 22.0 -> 20.6,
//   PumpOverLanPair/256/100 4.77 -> 4.45, ReadReply 6.96 -> 7.09, JournalRun
//   1.11 [1.04-1.23] -> 1.20 [1.06-1.21]).
//   Left on the host's side, spread thin: the completion record's five field
//   nodes and its message and event texts (longer than a short string), the
//   job's and the admitted frame's closures (a std::function of a shared
//   pointer is a heap block), the session key copied out under the state
//   lock for the open and again for the seal, the receipt's text copied into
//   its bytes; the rest is Asio's blocks and the tasks' own.
// December 2026, the three rounds above together (the tail, the machinery, the
// host's stage work) against the start, release, ten rounds alternating the
// old and the new binary at load 1 to 5, median [range]: x_p50 5.88
// [5.44-6.50] -> 4.98 [4.72-5.16] (1 device), 5.93 [5.63-6.77] -> 5.27
// [5.08-5.39] (16); x_p99 21.6 [17.8-29.0] -> 13.2 [7.7-19.1] and 16.6
// [10.7-27.5] -> 11.1 [7.9-18.4]; road p50 16.3 -> 14.3 us and 16.3 -> 14.4
// us, p99 61 -> 38 us and 46 -> 31 us, beside a floor p50 of 2.7 to 2.8 us;
// device_share 0.125 -> 0.141 (the device's part is what it was, the host's
// shorter); SendMessageRoad x 5.46 [5.17-5.68] -> 4.76 [4.38-5.03] and 6.07
// [5.87-6.46] -> 5.34 [4.95-5.92]. The program's other ratios, three rounds
// (those that moved, five more): none worse beyond its noise.
// December 2026, the command's send side, from the handler to the write on
// the leg (old and new binaries alternated at load 3 to 5; instructions and
// malloc calls a command are callgrind's counts over the 2000-command latency
// run at 1 device, floor and device side included; before: 197.4k
// instructions, 187.1 malloc calls, 115.9 of them through operator new):
//   Closures that fit in their std::function (the command's run and its
//   receipt's hand-over by reference to the handler's frame, the store's send
//   to the sink by reference to its submit), the write deadline's entry the
//   write's race itself instead of two closures around it, pushed at the back
//   of the watch's deque (an insert before the first entry of the empty deque
//   took a fresh block on every write and gave it back on the pop), a
//   downlink job's charge a once-action kept in the job's shared context and
//   handed to the leg's send as it is (a std::function around it was a heap
//   block), the trace's "kind" key found by its 'k' (the search stopped at
//   every quote of the JSON text: 877 -> 231 instructions): 197.4k -> 195.0k,
//   187.1 -> 179.1. The bridge tunnel's handle, the store's submit factory and
//   its send to the sink hand over the task beneath instead of a coroutine
//   that only awaits it (three frames fewer): -> 193.4k, 176.1. A downlink job
//   seals and writes in its own operation (the sealed send was one coroutine
//   more, with a copy of the job's parts), frees its plaintext once sealed
//   and reads the clock for its records only when it is traced; without a
//   journal the handler asks the bridge in its own frame: -> 192.2k, 174.1
//   (operator new 108.0).
//   All against the start, thirty rounds: x_p50 5.08 [4.69-6.17] -> 4.94
//   [4.50-6.43] (1 device), 5.32 [4.85-5.90] -> 5.11 [4.65-5.90] (16); x_p99
//   14.2 [9.4-26.0] -> 14.9 [7.8-30.9] and 15.0 [10.7-28.7] -> 15.0
//   [8.6-26.5], the machine's stretches; road p50 21.3 -> 19.2 us and 21.4 ->
//   19.7 us, the floor's p50 moving between 2.5 and 4.6 us from run to run;
//   SendMessageRoad x 4.85 [4.50-6.84] -> 4.63 [4.16-5.08] and 5.66
//   [4.95-9.00] -> 5.54 [4.90-6.77]. The program's other ratios on these
//   roads, three to eight rounds: none worse beyond its noise (CommandAction
//   2.33 -> 2.29, ReadReply 7.43 -> 7.19, PumpOverLanPair/16/100 3.55
//   [3.33-3.88] -> 3.71 [3.12-4.08], BroadcastPerSession/10 per session 1.72
//   -> 1.64, SealedDownlinkWrite/100 7.63 -> 7.33). SealedDownlinkWrite/262144
//   moves between 0.7 and 2.5 from run to run for either binary (1.23 -> 2.00
//   in one set of ten, 1.99 -> 0.67 in another): its road and its floor fault
//   pages in or not as glibc trims the heap's top after a write's buffers or
//   keeps it (the deque block each write took had kept it, by chance); with
//   the trim and mmap thresholds both set high (GLIBC_TUNABLES) both binaries
//   give 0.70, road 73k ns beside a floor of 104k ns.
//   (tried, not kept: memmem for the trace's key, 826 -> 816 instructions:
//   glibc's generic search builds a shift table on each of its two calls.)
//   Left on this side, a command: the completion record 5.9k, of which its
//   five field nodes 2.4k to make (a node and a key compare each) and 0.6k
//   to free, its message and event texts two allocations (longer than a
//   short string), EngineCore::log 2.0k with the harness's sink 0.8k: the
//   record's container is the log record's own type; the leg write's
//   co_spawn 2.4k and deadline watch 0.7k; the seal 4.0k; the receipt's
//   encoding 2.3k (its dates 0.7k, its text copied into bytes); the job's
//   claim given back 1.0k (the scheduler's watch removal); the send order's
//   enqueue 1.8k (a vector of one job, a posted closure, two random ids);
//   the store's hop onto its strand (a std::function of the factory and
//   three frames); the LAN hub's frame encoding copies the sealed bytes into
//   a new buffer, and the scheduler copies a std::function of the engine's
//   ingress sink on every frame.
// December 2026, the host's work from the opened frame to the handler's start
// (load 4 to 7, old and new binaries alternated; instructions, malloc calls
// and mutex locks a command are callgrind's counts over the 2000-command
// latency run, floor and device side included):
//   The frame reader scans a string's plain bytes eight at a time (a word's
//   control bytes, bytes above 0x7F, quotes and backslashes found at once)
//   and reads keys as views of the text; the connection's text is made only
//   for the records of the drop paths; the scheduler's ingress handlers are
//   held shared (each pass copied the closure, a heap block, to call it
//   outside the lock) and its ingress pump marks kept in spare nodes; a
//   handed request is served directly, not through a route closure that
//   moved the context and the request into a heap block of its own: 197.4k
//   -> 194.9k instructions, 187.1 -> 183.1 malloc calls.
//   An enqueue (ingress or business), a finished business body and a
//   released queued result claim their pass and ask whether the expiry task
//   must be replaced in their own lock section (three sections were one
//   each), the business queue takes its record by reference and its head
//   index is kept with the connection it knows, the ingress handlers take the
//   admitted item by reference, routing builds the handed request from the
//   decoded one in place, and the replay window finds the last frame's
//   session's window again without hashing its generation and key digest:
//   194.9k -> 193.7k instructions, 153.4 -> 145.4 mutex locks (at 16
//   devices 199.1k -> 195.5k, 188.2 -> 184.2 malloc calls, 154.0 -> 146.0
//   locks; the replay window's last-window shortcut does not help there).
//   Ten rounds against the start, load 6.7: x_p50 4.97 [4.82-5.19] -> 4.91
//   [4.69-5.27] (1 device), 5.20 [4.97-5.49] -> 5.20 [4.87-5.40] (16);
//   x_p99 16.3 [13.1-18.4] -> 15.3 [9.8-18.8] and 16.4 [10.5-20.1] -> 14.9
//   [11.4-19.5]; SendMessageRoad x 4.70 [4.58-7.36] -> 4.61 [4.42-4.86] and
//   5.61 [5.16-7.85] -> 5.36 [5.07-6.19]: 1.9% fewer instructions, within
//   the noise of a machine whose floor moved between 2.6 and 4.6 us from run
//   to run. (An earlier set of ten at load 6: x_p50 4.96 -> 4.87 and 5.24 ->
//   5.08, SendMessageRoad x 4.77 -> 4.52 and 5.66 -> 5.39.) The reader's
//   scan shows on long texts: IngressRoad x_sealOpen at 64 KiB 3.27
//   [2.58-3.66] -> 1.47 [1.31-1.76] (1 device), 2.91 -> 1.60 (16), 2.91 ->
//   1.80 (256); at 256 KiB 2.56 [2.37-2.88] -> 1.23 [1.16-1.53] and 2.48 ->
//   1.29 (five rounds). The program's other ratios on these roads, five to
//   seven rounds: none worse beyond its noise (SchedulerEnqueue/1000 2.32M
//   -> 2.57M items a second, SchedulerThroughput/10000 211k -> 240k;
//   SealedDownlinkWrite/100 7.17 [6.39-7.60] -> 7.51 [7.05-7.79] with the
//   same instruction count, 32.4M, in both binaries; BroadcastPerSession/100
//   per session 1.93 -> 1.81; PumpOverLanPair, CommandAction, JournalRun,
//   ReadReply, HelloToAck as they were).
//   On top of the send side's round (merged first), ten rounds alternated at
//   load 6 to 8: 192.2k -> 188.3k instructions, 174.1 -> 170.1 malloc calls,
//   150.4 -> 142.4 locks a command; x_p50 4.72 [4.59-5.10] -> 4.74
//   [4.48-5.36] (1 device), 4.92 [4.71-5.10] -> 4.92 [4.72-5.13] (16); x_p99
//   15.0 [9.8-20.2] -> 12.6 [8.4-19.5] and 13.0 [9.9-16.0] -> 12.6
//   [8.8-21.4]; SendMessageRoad x 4.51 [4.25-4.93] -> 4.63 [4.28-4.83] and
//   5.43 [4.81-6.12] -> 5.32 [4.83-5.89]: 2% of the instructions, under the
//   noise of the load; IngressRoad at 64 KiB 3.02 -> 1.52 (1 device) and at
//   256 KiB 2.63 -> 1.25 (five rounds).
//   Left between the opened frame and the handler, per command (about 25k):
//   the box's open 4.3k, the command frame's read 2.7k (its structure 1.4k,
//   the text's heap block), the ingress and business passes (each a posted
//   handler and its lock sections; the business queue's push and take 2.1k
//   over six indexes, the key hashed six times), the business task's spawn
//   (2.2k in Asio's co_spawn, its cancellation slot and frame), the admitted
//   work's closures (the shared record and its three closures, each a heap
//   block since a closure holding a shared pointer does not fit a
//   std::function's buffer), the box nonce's and the decoded command's heap
//   blocks.
// December 2026, the hops of a frame before the ingress and back (old and
// new binaries alternated, ten rounds, median [range]; instructions and malloc
// calls a command are callgrind's counts over the 2000-command latency run at
// 1 device, floor and device side included):
//   A stream's waiting consumer parked as its coroutine's own handler (a
//   type-erased one was a heap block and two indirect calls a wait), next()
//   one operation with no coroutine frame around it (nor one around that in
//   the frame pump's reader); the hub and the frame pump hand a frame to a
//   reader that waits for it in their own turn (StreamHandOff: resumed once
//   the hub's lock is released, on this thread when the reader's strand is
//   free) instead of a posted one; the hub's payload moved up over the header
//   in the message's own buffer (it was copied into a new one), its downlink
//   framed in the payload's buffer and sent without a coroutine around the
//   hub's; the pump's hold of a frame's bytes reused when nothing kept it:
//   197.4k -> 192.4k instructions, 187.1 -> 179.1 malloc calls a command.
//   At load 8: x_p50 5.09 [4.76-5.73] -> 4.90 [4.64-5.54] at 1 device, 5.25
//   [4.98-5.80] -> 5.17 [4.84-5.43] at 16; x_p99 16.0 [9.0-19.0] -> 13.7
//   [9.5-25.3] and 15.9 [12.5-19.6] -> 15.0 [11.7-24.8]; road p50 22.2 ->
//   21.0 us and 23.0 -> 21.4 us beside a floor of 4.3 to 4.5 us (the machine
//   ran slow); device_share 0.14 -> 0.15; SendMessageRoad x 4.96 [4.71-5.26]
//   -> 4.80 [4.57-5.05] and 5.70 [5.04-8.55] -> 5.51 [5.00-6.06]. An earlier
//   set at load 3 to 4 (without the lock-free readiness flag below): x_p50
//   5.09 -> 4.78 and 5.26 -> 4.94, SendMessageRoad x 4.91 -> 4.66 and 5.63
//   -> 5.17. The other roads through the hub and the pump, at load 8:
//   PumpOverLanPair/100 bytes x_sealOpen 3.27 [2.86-3.42] -> 2.76
//   [2.19-2.90], 3.70 -> 3.02, 5.46 -> 4.31 (1, 16, 256 sessions), /4096
//   0.98 -> 0.84, 1.03 -> 0.89, 1.23 -> 1.05, /262144 at 256 sessions 1.56
//   [1.31-1.60] -> 0.64 [0.60-0.70] (fewer sessions: 0.1 to 1.6 in both);
//   IngressRoad within its noise (100 bytes 17.2 -> 16.6, 17.9 -> 17.5, 22.8
//   -> 22.2 at 1, 16, 256 devices; 65536 bytes 3.00 -> 2.90, 2.87 -> 2.85,
//   3.36 -> 2.98). bench_support (callgrind): StreamPingPong, one hop, 2526
//   -> 2131 instructions; StreamBufferedYieldThenNext 504 -> 528 an element
//   (with the readiness checked under the stream's lock, 582).
//   Left in these hops, a frame: the hand-off's dispatch into the reader's
//   strand still wraps the resumption in a type-erased function (a recycled
//   block that misses Asio's cache) beside the strand's own operation; the
//   hub's pump about 1k instructions of its own (two map lookups, the yield
//   under its lock), the pump's reader about 1.8k (the scheduler's charge,
//   the heartbeat note, the session lookup, the clock, the stream's wait);
//   and the device socket's own posted hop (the harness's in-memory socket
//   pair, left as it is: the network socket feeds its stream from a reader
//   of its own).
// December 2026, the send side, admission and hop rounds together (main
// bc68bb3 -> c7a56ba), release, old and new binaries alternated at load 0.5
// to 6, median [range]. Callgrind, 2000-command latency run: 197.4k ->
// 182.8k instructions and 187.1 -> 162.1 malloc calls a command at 1 device,
// 199.1k -> 184.6k instructions at 16. Twenty rounds: x_p50 5.01
// [4.74-5.85] -> 4.67 [4.46-5.96] (1 device), 5.24 [4.95-6.03] -> 4.93
// [4.59-5.46] (16); x_p99 16.9 [12.5-29.7] -> 17.3 [9.9-26.5] and 18.3
// [12.8-29.4] -> 15.3 [8.6-22.0] (the tail is the machine's, as above);
// road p50 20.5 -> 18.4 us and 21.4 -> 19.2 us beside a floor p50 of 2.6
// to 5.0 us (the machine's clock moved between runs); device_share 0.142 ->
// 0.153; SendMessageRoad x 4.75 [4.53-5.92] -> 4.40 [4.22-4.55] and 5.67
// [4.99-6.91] -> 5.11 [4.64-6.59]. A series of ten gave x_p50 5.06 -> 4.58
// and 5.23 -> 4.81. The rest of the program, three rounds (those that moved,
// five more): none worse beyond its noise; IngressRoad at 64 and 256 KiB
// 2.6-3.1 -> 1.2-1.6, PumpOverLanPair 0.75-0.88 of what it was at 100 and
// 4096 bytes; ProviderStatusEncode reads 12 or 59 for either binary
// depending on what ran before it in the same process (alone, five rounds:
// 59.0 -> 62.3 with overlapping ranges), HitLatency (two iterations) moves
// both ways.
// Tried again, not kept: Asio's recycling cache at 16 blocks a kind
// (BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE for the whole build): 67 -> 47
// of its blocks a command from malloc, 2.8% more instructions (the longer
// scan; glibc serves its 16-byte aligned blocks from plain malloc).
// December 2026, the command's own text (load 5 to 7, old and new binaries
// alternated; instructions and malloc calls a command are callgrind's counts
// over the 2000-command latency run, floor and device side included):
//   The command envelope written directly rather than built as a Json value
//   and written by support's writer (the same bytes: keys in the order the
//   document's map gave them, strings through the same escaping; a table
//   test holds it to the document's bytes). It is the device's encoding here,
//   inside the road's time, and the journal's content of every journaled
//   command on the host. This sendMessage's encoding 15.1k -> 2.2k
//   instructions (1.1k of what is left is support's string writer on its
//   three texts); 182.8k -> 169.9k instructions and 162.1 -> 140.1 malloc
//   calls a command at 1 device, 184.6k -> 171.8k instructions at 16; the
//   floor as it was (it writes its document as before). Five rounds: x_p50
//   4.55 [4.41-4.59] -> 4.16 [3.99-4.23] (1 device), 4.69 [4.60-4.79] ->
//   4.29 [4.12-4.42] (16); x_p99 13.6 [11.4-16.8] -> 11.2 [8.7-16.1] and
//   15.1 [12.7-26.5] -> 11.0 [7.1-17.0]; SendMessageRoad x 4.44 [4.35-4.47]
//   -> 3.98 [3.76-3.99] and 5.04 [4.87-5.14] -> 4.46 [4.10-4.69];
//   device_share 0.16 -> 0.09. Twenty rounds more: x_p50 4.55 [4.32-5.07] ->
//   4.31 [4.02-5.58] and 4.83 [4.53-5.55] -> 4.44 [4.21-5.23]; x_p99 14.1
//   [10.3-23.5] -> 12.8 [8.1-35.1] and 14.8 [10.8-27.5] -> 13.2 [7.2-17.0];
//   SendMessageRoad x 4.36 [4.14-4.71] -> 4.10 [3.86-4.50] and 5.09
//   [4.49-5.62] -> 4.63 [4.23-6.49]. The program's other ratios on the
//   codec, five rounds (ten for the noisiest): none worse beyond its noise
//   (CommandAction 2.62 [1.76-3.09] -> 2.44 [1.96-2.98], JournalRun 1.15 ->
//   1.14, DecodeDeviceRequest 1.13 to 1.40 -> 1.04 to 1.31, EncodeBatches
//   1.03 and 1.37 -> 1.02 and 1.24, EngineBroadcast_Ratio 1.68, 1.28, 1.05 ->
//   1.69, 1.27, 1.04, CatalogEncode 45.8 -> 45.3, SnapshotBurst 0.95 as it
//   was). No Json value is built on the road now but the floor's own.
//   The receipt's literals appended with their lengths known (each
//   append(const char*) measured its text) and the quotes of its raw values
//   and dates folded into them: its encoding 2.46k -> 2.13k instructions,
//   169.9k -> 169.5k a command; ten rounds against the step before, within
//   the noise: x_p50 4.14 [4.00-4.28] -> 4.15 [3.98-5.56] (1 device), 4.32
//   [4.19-4.97] -> 4.39 [4.18-4.59] (16); SendMessageRoad x 3.93 -> 3.89 and
//   4.60 -> 4.53.
//   Left of the codec on the road, a command: the device's encoding 2.2k and
//   the receipt's 2.1k, about half of each support's string writer (its UTF-8
//   check and escape scan, which the floor's writer shares: made cheaper, it
//   would lower the floor as much), the rest the text's block and its copy
//   into bytes.
// December 2026, the task launches of a command (main 5537ece, release, old
// and new binaries alternated at load 3 to 6; instructions a command are
// callgrind's count over the 2000-command latency run at 1 device, floor and
// device side included, allocations memcheck's over the same run):
//   A business body runs on a business worker: a long-lived task on a strand
//   of its own that takes the next body handed to it once its last has ended
//   (at most businessSlots of them), awaiting it in its own frame; a hung
//   body's cancel goes to the body it names only, and the worker resets what
//   a body left of its cancellation state before the next (a test checks the
//   body after a cancelled one, however that one ended): 182.8k -> 178.9k
//   instructions, 162.3 -> 157.3 allocations; runBusiness 7.0k -> 4.2k.
//   The send order's writes on tasks of the writes' strand that wait for the
//   next write (the pump's turn resumes a waiting one in place of a
//   co_spawn): -> 177.7k, 155.3. The leg write's send on a send task that
//   waits between sends, handed over by a post (the send still starts on a
//   later turn and the deadline still resumes the write without it; a cancel
//   reaches only the send it names, one not started yet once it starts):
//   -> 175.1k, 150.3. Waiting workers and tasks end at a retirement and with
//   their owner (tests check that nothing keeps the executor busy then).
//   Five rounds, the start and each step: x_p50 4.54 [4.52-4.65] -> 4.38 ->
//   4.41 -> 4.27 [4.21-4.33] (1 device), 4.72 [4.53-5.41] -> 4.58 -> 4.52 ->
//   4.40 [4.36-4.56] (16); SendMessageRoad x 4.28 -> 4.16 -> 4.15 -> 4.03
//   and 5.11 -> 4.84 -> 4.86 -> 4.58. All three against the start, five
//   rounds: x_p50 4.52 [4.44-4.61] -> 4.31 [4.21-4.50] and 4.70 [4.61-4.91]
//   -> 4.47 [4.38-4.69]; x_p99 14.0 [10.9-17.4] -> 12.8 [11.0-16.2] and 13.7
//   [8.7-18.4] -> 13.7 [8.9-17.2] (the machine's stretches); SendMessageRoad
//   x 4.36 [4.23-4.43] -> 4.07 [4.07-4.29] and 5.38 [4.78-5.70] -> 4.84
//   [4.68-5.63]; twenty rounds: x_p50 4.54 -> 4.33 and 4.73 -> 4.48,
//   SendMessageRoad x 4.36 -> 4.16 and 5.07 -> 4.81. The program's other
//   ratios on these roads, five rounds, none worse beyond its noise
//   (SchedulerEnqueue/1000 2.22M -> 2.40M items a second, SchedulerThroughput
//   /1000 276k -> 340k and /10000 210k -> 239k, SealedDownlinkWrite/100 7.17
//   -> 6.52, /4096 2.28 -> 2.19, /262144 1.33 -> 1.31, BroadcastPerSession/100
//   per session 1.90 -> 1.72, PumpOverLanPair/16/100 3.09 -> 2.90,
//   CommandAction 2.40 -> 2.07, ReadReply 7.85 -> 7.22, JournalRun 1.15 ->
//   1.20 [1.04-1.34 before], EngineBroadcast_Ratio as it was).
//   At 16 devices 184.7k -> 177.1k instructions a command.
//   (tried, not kept: the business worker woken by a dispatch from the pass,
//   entering the body in the pass's own turn: 175.1k -> 174.6k instructions,
//   x_p50 4.40 -> 4.43 and 4.57 -> 4.63 in ten rounds.)
//   Left of the machinery a command: the store's hop (the one co_spawn left,
//   support/actor.cpp), the wakes (a posted handler each for the business
//   worker and the send task), the business pass's and the send order's
//   posted turns.
// December 2026, the completion record and the handler's delivery (main
// 5537ece, release, old and new binaries alternated at load 3 to 10;
// instructions and malloc calls a command are callgrind's counts over the
// 2000-command latency run, floor and device side included):
//   A log record's fields (observability's LogFields) one sorted vector
//   instead of a map: a node per field was a heap block, a key comparison
//   and a rebalance; the vector takes one block (the completion record
//   reserves its five), appends a field added in its keys' order after one
//   comparison, made in its place, compares ASCII keys as bytes while every
//   key is ASCII, and is freed in one piece; a list of fields is copied in
//   one block and put in order only when it is not. The command handler
//   delivers its receipt in its own frame (deliverServiceNow: the response
//   send does not wait; a cancelled task still stops before it, as at the
//   await of the delivery task), and the command id's text is moved into
//   the delivery rather than copied:
//   182.8k -> 180.2k instructions and 162.1 -> 157.1 malloc calls at 1
//   device, 184.6k -> 181.9k and 163.2 -> 158.2 at 16; the completion record
//   5.9k -> 3.6k (EngineCore::log 2.0k -> 1.3k, of which this benchmark's
//   hook 0.55k), the handler's delivery 9.7k (its task, frame and the
//   record) -> 6.9k. At load 3.5, twenty rounds: x_p50 4.69 [4.47-6.08] ->
//   4.32 [3.96-4.91] (1 device), 4.88 [4.65-6.42] -> 4.48 [4.03-5.12] (16);
//   x_p99 15.0 [8.8-18.2] -> 12.8 [7.8-18.4] and 15.0 [10.2-22.2] -> 13.1
//   [9.9-19.0]; SendMessageRoad x 4.46 [4.19-4.93] -> 4.06 [3.79-4.74] and
//   5.15 [4.76-6.33] -> 4.70 [4.34-5.78]. Five rounds: x_p50 4.54
//   [4.44-4.81] -> 4.27 [4.09-4.35] and 4.75 [4.63-4.98] -> 4.35
//   [4.23-4.49]; x_p99 14.7 [11.6-15.0] -> 14.7 [7.2-15.3] and 14.3
//   [12.5-16.9] -> 11.4 [8.3-17.1]; SendMessageRoad x 4.26 [4.00-4.51] ->
//   3.97 [3.94-4.16] and 4.86 [4.71-5.17] -> 4.50 [4.33-4.92]. (A set of
//   twenty at load 10, before the in-place append: x_p50 4.50 -> 4.43 and
//   4.70 -> 4.58.) bench_observability_log, five rounds: a filtered-out
//   record of one field 37.8 [35.3-49.1] -> 37.0 [35.4-46.4] ns, of none 4.9
//   [3.8-7.3] -> 3.1 [3.0-4.0] ns, a line with fields 1325 -> 1202 ns, a
//   record to the memory ring 369 -> 372 ns; eight threads to the ring and
//   the file 148 [102-177] -> 162 [156-180] ns in this set, 190 -> 161 and
//   147 -> 169 in two before (the file's writes: noise either way).
//   (tried, not kept: the first sorted vector, its entries handed on by
//   value (four moves an entry) and every key compared canonically: 182.9k
//   instructions, no gain; its destructor out of line made a record without
//   fields 6.7 -> 8.0 ns, so it is inline as the map's was.)
//   Left in these stages, a command: the completion record's key and value
//   texts (a string made per key), its message and event texts
//   (two heap blocks, longer than a short string), the harness's hook; the
//   receipt's encoding 2.3k (the codec), the send order's enqueue and the
//   downlink job (2.2k), the store's submit behind the bridge tunnel (1.7k).
// December 2026, the three rounds above together (main 5537ece -> 040813f),
// release, old and new binaries alternated at load 1 to 6, median [range].
// Callgrind, 2000-command latency run: 182.8k -> 159.5k instructions and
// 162.1 -> 123.1 malloc calls a command at 1 device, 184.6k -> 161.2k
// instructions at 16. Twenty rounds: x_p50 4.74 [4.51-5.13] -> 3.92
// [3.66-5.06] (1 device), 4.93 [4.54-5.98] -> 4.05 [3.84-4.69] (16); x_p99
// 14.5 [9.7-21.6] -> 10.1 [6.9-18.9] and 14.0 [9.9-18.0] -> 10.1 [5.9-22.1]
// (a set of three read 13.9 -> 17.7 and 14.1 -> 17.2 within the same
// ranges: the tail is the machine's pauses); device_share 0.153 -> 0.100;
// SendMessageRoad x 4.44 [4.17-4.59] -> 3.66 [3.46-3.96] and 5.19
// [4.71-6.23] -> 4.24 [3.90-7.81]. The rest of the program, three rounds
// (those that moved, five more): none worse beyond its noise;
// EngineBroadcast_Ratio/10 1.48 -> 0.96, CommandAction 2.19 -> 1.69,
// IngressRoad at 256 KiB 1.86 -> 1.18; HostSetupFanOut's encodeEach ratio
// read 1.1 to 1.3 times what it was with the same instruction count in both
// binaries (94.19M, callgrind), HitLatency (two iterations) moves both ways.
// December 2026, the receipt's way out, from the handler's enqueue to the
// bytes in the LAN socket (main 414e904, release, old and new binaries
// alternated at load 3 to 9, median [range]; instructions, malloc calls,
// mutex locks and io_context posts a command are callgrind's counts over the
// 2000-command latency run, floor and device side included):
//   The leg write waits parked as its own handler in its race with the send
//   and the deadline (a CallbackCompletion, its type-erased handler, the
//   wait's coroutine frame and a posted resumption before), and its send,
//   which runs on the same strand, resumes it in the send's own turn (the
//   deadline's watch still posts it there); a write's end enters the send
//   order's strand from the writes' strand at once when it is free
//   (dispatched, not posted); the order's work ids are a counter and a work
//   of no batch names none (two random ids an enqueue, and a batch lookup a
//   write, for ids nothing outside reads): 159.5k -> 156.3k instructions,
//   123.1 -> 121.1 malloc calls, 136.4 -> 129.4 locks. The drain starts from
//   a posted turn of the writes' strand that picks in the order's strand in
//   place and starts the picked write itself (a posted pump, and a posted
//   write from it, before; still a later turn than the enqueue, so a
//   retirement asked right after the enqueue finds its works queued: a test
//   checks it): -> 155.8k, 120.1 malloc calls, 127.4 locks; io_context posts
//   8 -> 5 a command. At 16 devices 161.1k -> 157.3k. Both against the start,
//   ten rounds at load 9: x_p50 3.97 [3.80-4.05] -> 3.86 [3.55-3.93] (1
//   device), 4.17 [3.97-4.28] -> 4.04 [3.85-4.13] (16); x_p99 7.79
//   [6.21-16.9] -> 7.33 [6.05-9.15] and 8.30 [6.46-9.74] -> 7.57
//   [6.44-8.48]; completionToOpened_us_p50 3.57 [3.46-5.75] -> 3.17
//   [3.04-4.97] and 3.72 [3.60-5.85] -> 3.25 [3.17-5.12]; SendMessageRoad x
//   3.74 [3.46-3.83] -> 3.51 [3.30-3.86] and 4.17 [3.97-4.49] -> 3.99
//   [3.62-4.26]. Five more: x_p50 4.00 [3.94-4.07] -> 3.91 [3.87-3.95] and
//   4.23 [4.18-4.29] -> 4.03 [4.02-4.12]; road p50 10.1 -> 9.6 us and 10.6 ->
//   9.9 us beside a floor of 2.4 to 2.5 us; completionToOpened_us_p50 3.49
//   [3.42-3.53] -> 3.03 [2.96-3.05] and 3.56 [3.52-3.65] -> 3.12
//   [3.06-3.17]. The program's other ratios on the send order, five rounds:
//   SendOrderPicks 1.61M -> 1.97M, 1.55M -> 1.96M, 1.49M -> 1.89M items a
//   second (1, 16, 256 lanes); SealedDownlinkWrite/100 x_sealOpen 6.99
//   [5.59-7.14] -> 6.04 [6.00-6.11], /4096 2.10 -> 1.95, /262144 1.30 ->
//   1.30; BroadcastPerSession per session 2.03 -> 1.96, 1.57 -> 1.45, 1.82
//   -> 1.71 (1, 10, 100 sessions); ReadReply 7.16 -> 7.14; none worse beyond
//   its noise (ten rounds: SchedulerEnqueue/10000 3.51M -> 3.47M and
//   SchedulerThroughput within their ranges; PumpOverLanPair/1/100 2.82 ->
//   2.92 with the same 31.84M instructions in both binaries; CommandAction
//   2.13 [2.05-2.48] -> 2.34 [2.05-2.51], its instruction count the same
//   within its run-to-run spread, 440.7M and 441.0M).
//   (tried, not kept: the send task woken in place inside the write's own
//   await rather than by a posted turn; a send task's frame was then freed
//   while the idle list still held it, under the stalled-write tests.)
//   Left on this stretch, a command: the enqueue's posted turn (about 2.3k
//   with the lane's pick and the clock), the drain's turn on the writes'
//   strand with its in-place pick (0.9k), the send task's posted wake
//   (0.5k) and the leg write's own frame (2.3k with the deadline's entry),
//   the write's end entering the order's strand (1.0k with the strand's
//   operation; the order's state lives on its strand), the seal (4k).
// December 2026, the command's way in, from the device's LAN socket to the
// start of its business body (main 414e904, release, old and new binaries
// alternated at load 5 to 9, median [range]; instructions, malloc calls,
// mutex locks and handlers run off the io_context's queue a command are
// callgrind's counts over the 2000-command latency run at 1 device, floor
// and device side included):
//   The business pass that an item of an ingress pass claims (an admitted
//   command handed to the business lane) runs at the end of that ingress
//   pass, in the same turn, instead of as a posted pass of its own: the
//   lane's rules are the pass's own, and a pass that threw still posts it (a
//   test holds both): 159.47k -> 158.62k instructions, 136.4 -> 134.4 locks,
//   19.1 -> 18.1 handlers. A scheduler pass posted with its callers' own
//   closures rather than a std::function of each: -> 158.18k, 123.1 -> 122.1
//   malloc calls. At 16 devices 161.14k -> 159.90k.
//   Both against the start, ten rounds: x_p50 4.06 [3.66-4.19] -> 4.02
//   [3.77-4.07] (1 device), 4.23 [3.83-4.33] -> 4.22 [3.89-4.30] (16); x_p99
//   6.48 [4.94-11.5] -> 6.53 [6.11-8.97] and 6.89 [5.45-8.88] -> 7.55
//   [5.89-11.1], the machine's stretches; road p50 10.4 -> 10.4 us and 10.7 ->
//   10.9 us beside a floor of 2.5 to 4.4 us; SendMessageRoad x 3.95
//   [3.70-4.02] -> 3.92 [3.68-4.12] and 4.33 [4.06-4.38] -> 4.18 [3.98-4.50]:
//   0.8% of the instructions, under the noise of the load. The program's
//   other ratios on these roads, ten rounds: none worse beyond its noise
//   (SchedulerEnqueue/1000 3.71M -> 3.76M items a second, /10000 3.53M ->
//   3.84M, SchedulerThroughput/1000 592k -> 604k, /10000 512k [313k-620k] ->
//   479k [306k-606k]; PumpOverLanPair/100 bytes x_sealOpen 2.68 -> 2.76, 3.07
//   -> 3.06, 3.53 -> 3.64 at 1, 16, 256 sessions, /4096 0.85 -> 0.86, 0.88 ->
//   0.90, 1.03 -> 1.03, /262144 0.1 or 0.7 from run to run for either
//   binary; IngressRoad/100 bytes 14.4 -> 14.1, 14.6 -> 14.8, 18.4 -> 18.0 at
//   1, 16, 256 devices). bench_support as it was (no support code changed).
//   (tried, not kept: the frame pump's dispatcher on the reader's strand, so
//   that a frame handed to it enters no other strand: 158.62k -> 158.29k
//   instructions, two locks fewer, but the reader and the dispatcher would no
//   longer overlap on the application's two threads in a burst; with it, the
//   stream hand-off calling the waiting consumer's resumption directly when
//   its strand already runs on this thread: 158.29k -> 158.30k, and a change
//   to support's waiter that rebuilds most units; the scheduler's passes and
//   the business worker's wake posted through the executor's own type (the
//   io_context's executor, a strand over it) rather than the type-erased
//   one: the wrapper goes, the typed strand's invoker costs as much, 157.81k
//   -> 157.79k.)
//   Left on this stretch, a command: the hub's hand-off into the reader's
//   strand and the reader's into the dispatcher's (a strand operation and a
//   type-erased function each), the ingress pass's post, the business
//   worker's wake (a post through its strand, a handler and the strand's
//   invoker), the three stream waits' cancellation handlers (Asio's recycled
//   blocks, missing its two-slot cache), the admitted work's four heap
//   blocks (its shared record and three closures that hold it), the frame's
//   box nonce and decoded command; the scheduler's lock is taken about 17
//   times a command (the raw charge, the ingress's release and charge, the
//   two enqueues and their passes, the worker's take and park, the finish,
//   the result's retain, claim and release), each section a few dozen
//   instructions.
// December 2026, the command's body from the routed request to its
// receipt's job (main 414e904, release, old and new binaries alternated at
// load 1.5 to 7; instructions and malloc calls a command are callgrind's
// counts over the 2000-command latency run, floor and device side included):
//   The store's hop (support/actor.cpp) starts the body's own thread of
//   execution on the store's strand directly, in place of a co_spawn: one
//   dispatch into the strand (in the call when the strand is free), the body,
//   and the caller's completion handed back; co_spawn's entry also dispatched
//   from inside its new thread (an operation and a coroutine frame), held two
//   work guards and put a cancellation handler of its own between the signal
//   and the thread. The hop is started by a plain initiation (hopTo's
//   coroutine around it gone for actor calls; the caller's cancellation
//   forwarded from its own slot, which its completion clears), and a value
//   call from the actor's own strand runs inline without the hop's frames.
//   Two of the four coroutine resumptions a command were the hop's (co_spawn's
//   dispatch in and its turn after the body; the other two are the hub's pump
//   and the send order's write task); its dispatch in is now a plain closure.
//   A body that ended without leaving its thread (the store's submit against
//   a host that answers at once) still resumes its caller on a later turn,
//   now posted to the caller's executor: resuming it in the call (tried:
//   155.1k instructions, 1k fewer) let the caller overtake work queued
//   before, and the bridges' tests of a disconnect that runs while a command
//   reads the connection's state depend on that turn (a test now holds it).
//   The receipt written on the stack for an id with nothing to escape and
//   copied into its bytes once (a string between before): its encoding 2.13k
//   -> 1.25k. An actor call's body moved into its std::function once (the
//   store's submit moved its command four times on the way, now twice).
//   Together: 159.5k -> 156.1k instructions, 123.1 -> 119.1 malloc calls, 19
//   -> 18 handler passes a command at 1 device; 161.2k -> 157.8k at 16.
//   Five rounds against the start: x_p50 4.02 [3.96-4.49] -> 3.71
//   [3.56-3.87] (1 device), 4.21 [3.85-4.44] -> 4.05 [3.66-4.53] (16); x_p99
//   8.50 [6.93-20.4] -> 7.15 [5.93-11.8] and 8.08 [6.16-23.7] -> 7.65
//   [6.69-10.1]; SendMessageRoad x 3.74 [3.70-3.86] -> 3.46 [3.38-3.66] and
//   4.20 [4.11-4.28] -> 3.99 [3.66-4.10]. Twenty rounds: x_p50 3.99
//   [3.69-4.11] -> 3.82 [3.60-3.94] and 4.17 [3.78-4.84] -> 4.00
//   [3.72-4.11]; x_p99 8.00 -> 7.73 and 8.41 -> 7.62 (the machine's
//   stretches); road p50 10.3 -> 9.9 us and 10.6 -> 10.3 us beside a floor
//   of 2.6 us; SendMessageRoad x 3.80 -> 3.60 and 4.20 -> 4.08. (A set of
//   twenty in which most of the old binary's runs met the machine's slow
//   phase, floor 4.4 us, read x_p50 3.70 -> 3.83 and 3.90 -> 3.99: a slow
//   phase slows the floor more than the road.)
//   bench_support, five rounds: BM_ActorCallRoundTrip/1000 564 [545-626] ->
//   321 [314-340] us, BM_ActorCallFromItsStrand/1000 107 [106-118] -> 40
//   [39-40] us, the streams as they were (StreamPingPong 153 -> 152 ns).
//   The store's benchmarks that call into it, five rounds: none worse beyond
//   its noise (RelayApprovalList/1000 3.48 -> 3.31 us, FanOutLatency/1 3.98
//   -> 3.65, /64 23.3 -> 22.7, StreamedDeltas/1000 2.27 -> 2.08,
//   SmallViewMerge/1000 7.50 [7.47-8.89] -> 7.96 [7.39-8.86] (7.96 -> 7.91
//   and 9.22 -> 8.59 in two sets before the last step), OlderHistoryPage
//   x_1000 0.89 [0.84-0.91] -> 0.86 [0.78-0.90], its run 1694.3M -> 1693.4M
//   instructions).
//   (Not done: running the body in the caller's own thread of execution
//   while the store's strand is free. An Asio thread of execution resumes
//   on the one executor it was made with, so a body that awaits anything
//   would go on off the store's strand after its first await; only a body
//   known never to suspend could run so, and the store's submit waits for
//   its host.)
//   Left on this stretch, a command: the hop's turn after a body that ended
//   in place (about 1k), the completion record (its message and event texts
//   two heap blocks, longer than a short string; the record's container is
//   the log record's own type), the store's receipt book (a map node and a
//   receipt copy a command), the hop's signal (a heap block shared with the
//   cancellation forwarding), its frames (the call's, the result's keeper,
//   the start's, the thread's entry), two strand dispatches (an executor
//   function block each).
// December 2026, the receipt's job and the admitted work's blocks (main
// 1106eec, release, old and new binaries alternated at load 2 to 4, median
// [range]; instructions and malloc calls a command are callgrind's counts
// over the 2000-command latency run, floor and device side included):
//   The admitted command's record, box nonce and decoded command and what
//   the scheduler's three callbacks for it do are one shared work
//   (TransportScheduler::SharedWork: a Callback or Body holds a closure or
//   that object): a closure that holds a shared record does not fit a
//   std::function's own buffer, so the record and its three closures were
//   four heap blocks, one now; the notice lane's work is made as before. A
//   single job is submitted to the send order without a list (the
//   receipt's way out: a heap block for a list of one, made and freed per
//   reply). 154.60k -> 154.28k instructions and 120.1 -> 116.1 malloc calls
//   a command at 1 device, 156.39k -> 156.19k instructions at 16. Five
//   rounds: x_p50 3.98 [3.95-4.01] -> 3.92 [3.92-3.99] (1 device), 4.19
//   [4.09-4.22] -> 4.11 [4.08-4.12] (16); x_p99 16.8 [8.5-18.8] -> 7.2
//   [6.6-17.0] and 12.0 [7.4-18.0] -> 10.4 [5.8-17.5] (the machine's
//   stretches); road p50 9.7 -> 9.7 us and 10.2 -> 10.1 us beside a floor
//   of 2.4 us; completionToOpened_us_p50 3.10 -> 3.08 and 3.25 -> 3.18;
//   SendMessageRoad x, ten rounds, 3.68 [3.48-3.85] -> 3.64 [3.47-3.76]
//   and 4.14 [4.06-4.28] -> 4.07 [4.01-4.18]. The program's other ratios
//   on these roads, five rounds: none worse beyond its noise
//   (BroadcastPerSession per session 1.94 -> 1.94, 1.45 -> 1.45, 1.68 ->
//   1.68 at 1, 10, 100 sessions; IngressRoad/100 bytes 13.3 -> 12.9, 13.7
//   -> 13.4, 18.1 -> 16.9 at 1, 16, 256 devices, the larger frames within
//   their ranges; SchedulerEnqueue 2.60M -> 2.61M, 3.65M -> 3.67M, 3.57M
//   -> 3.49M [3.01M-3.66M] items a second at 100, 1000, 10000;
//   SealedDownlinkWrite/4096 1.94 -> 1.94, /262144 1.29 -> 1.33 in ten;
//   /100 read 5.60 [4.94-5.81] -> 5.82 [5.25-5.97] in ten rounds with the
//   same instructions in both binaries, 32.19M, callgrind: its road, the
//   directed send's batch, is not changed).
//   (tried, not kept: the downlink job's two callbacks as one shared job of
//   the send order's, its context: 116.1 -> 114.3 malloc calls, but 154.28k
//   -> 154.38k instructions, the job's callback wrappers destroyed out of
//   line at each of its moves.)
//   (Considered, not built: the enqueue's turn entered in place, dispatched,
//   when the order's strand is free. A retirement asked right after the
//   enqueue is a co_spawn onto the strand, a posted turn, so the drain's
//   start would need a later turn of its own for that retirement to find
//   the works queued: the turn would only move.)
//   Left on this stretch, a command: the enqueue's posted turn (1.4k
//   without the drain's start), the downlink job's three blocks (its
//   context and two closures over it), the scheduler's record moves, the
//   frame's box nonce (a heap block for 12 bytes, carried as bytes to the
//   command's journal key).
// The four rounds above together against their start (main 414e904, release,
// old and new binaries alternated, ten rounds at load 1 to 4, median [range]):
// 159.5k -> 151.0k instructions a command at 1 device, 161.2k -> 153.0k at
// 16, 123.1 -> 112.1 malloc calls (callgrind over the 2000-command latency
// run, floor and device side included); x_p50 3.98 [3.76-4.07] -> 3.70
// [3.42-3.79] (1 device), 4.13 [3.93-4.24] -> 3.85 [3.75-3.98] (16); x_p99
// 7.43 [5.72-17.4] -> 6.97 [5.08-17.9] and 8.13 [6.36-10.8] -> 6.95
// [4.94-8.39]; road p50 10.7 -> 9.7 us and 11.1 -> 10.0 us beside a floor
// of 2.6 to 2.7 us; SendMessageRoad x 3.79 [3.62-3.89] -> 3.47 [3.29-3.62]
// and 4.19 [4.12-4.31] -> 3.79 [3.56-4.11]; SealedDownlinkWrite/100
// x_sealOpen 5.77 [4.94-6.20] -> 5.64 [4.94-5.92], /4096 2.04 -> 1.93,
// /262144 1.30 -> 1.30. The rest of the program, three rounds: none worse
// beyond its noise (CommandAction read 1.89 -> 2.36 there, and 1.79 [1.72-2.01]
// -> 1.80 [1.74-1.98] in eight rounds more).
// December 2026, the harness's own share (main 6af0abc, release, old and
// new binaries alternated, five rounds at load 5, median [range]): the
// frames reach the real ingress with no recording layer between the frame
// pump and it (the road's recording ingress counted each frame in a
// coroutine of its own around the real one; production has no such layer,
// and the benchmark waits for the receipt, not for a count): 151.0k ->
// 149.1k instructions and 112.1 -> 111.1 malloc calls a command; x_p50
// 3.79 [3.73-3.81] -> 3.73 [3.51-3.75] (1 device), 3.93 [3.87-5.51] -> 3.91
// [3.66-3.92] (16); SendMessageRoad x 3.58 [3.31-3.65] -> 3.46 [3.30-3.54]
// and 3.97 [3.90-3.99] -> 3.90 [3.84-4.05]; the product's code unchanged.
// The harness runs a device's send without a task around it that gave it a
// value: 149.1k -> 148.5k instructions, 111.1 -> 110.1 malloc calls; both
// against the start, five rounds at load 8 (within its noise): x_p50 3.79
// [3.42-4.11] -> 3.71 [3.59-4.11] and 3.77 [3.69-4.01] -> 3.86 [3.62-3.91];
// SendMessageRoad x 3.57 [3.23-3.66] -> 3.45 [3.23-3.53] and 3.97
// [3.64-4.21] -> 3.83 [3.64-3.97].
//   (tried, not kept: the release build with link-time optimization, GCC's
//   -flto, linked by the BFD linker (LLVM's cannot read GCC's objects): x_p50
//   3.72 [3.60-3.88] -> 3.47 [3.42-3.69] and 3.85 [3.75-4.65] -> 3.59
//   [3.57-3.82], five rounds, the floor unchanged; but the store's
//   BootstrapGrowth/50000 x_floor_growth went 1.12 -> 1.24 and 1.07 -> 1.16
//   in two sets of five and six, against a goal of 1.2, and a release link
//   of this program took minutes of every core.)
// December 2026, the business body's record, receipt book and hop (main
// 6af0abc, release, old and new binaries alternated, median [range];
// instructions and malloc calls a command are callgrind's counts over the
// 2000-command latency run, floor and device side included):
//   The completion record ("serviceCompleted") is written from one record a
//   thread whose message, event and field list keep their room from one
//   completion to the next: its message and event are longer than a short
//   string and its fields take a block, three heap blocks a reply before.
//   Every sink sees the same record (the same texts, fields and their
//   order), and a completion written from inside a sink gets a fresh one (a
//   test holds both). One reading of the clock stamps the record and ends
//   its duration (one lock of the manual clock fewer). 151.0k -> 150.2k
//   instructions, 112.1 -> 109.1 malloc calls.
//   The store's submit awaits a plain command's send in its own frame and
//   writes the receipt book beside it (the desk's recordSent and
//   recordFailedSend; recordSend stays for the interrupt): the desk's
//   coroutine and its closure gone, the book's key moved in. Here the book
//   holds one entry, "send-a1", that each command overwrites: no map node is
//   made a command, and the receipt the book keeps is a copy of short texts.
//   150.2k -> 149.4k, 109.1 -> 108.1.
//   The actor hop: a value call's body runs in the hop's own thread of
//   execution, its value put straight into the caller's slot (the keeper's
//   coroutine around the body gone), and the caller awaits the hop as an
//   Asio operation rather than as a task that use_awaitable makes, so its
//   start takes no coroutine frame either (an Asio thread of execution
//   awaits an operation in the awaiting frame). The later turn after a body
//   that ended in place stays, and so does the signal shared with the
//   cancellation forwarding. 149.4k -> 149.3k -> 148.9k, 108.1 -> 107.1 ->
//   106.1.
//   Together: 151.0k -> 148.9k instructions, 112.1 -> 106.1 malloc calls and
//   123.4 -> 122.4 mutex locks a command at 1 device; 152.8k -> 150.6k and
//   113.2 -> 107.2 at 16. Five rounds (load 4, the floor at 4.1 us in every
//   run): x_p50 3.54 [3.50-3.61] -> 3.46 [3.41-3.48] (1 device), 3.71
//   [3.62-3.75] -> 3.61 [3.55-3.67] (16); x_p99 11.0 [8.2-15.7] -> 12.0
//   [6.4-15.2] and 11.9 [6.7-13.7] -> 11.8 [5.9-15.1] (the machine's
//   stretches); road p50 14.5 -> 14.3 us and 15.1 -> 14.9 us;
//   SendMessageRoad x 3.35 [3.26-3.49] -> 3.35 [3.23-3.45] and 3.94
//   [3.44-4.04] -> 3.94 [3.58-4.15]. Twenty rounds at load 5, through both
//   of the machine's phases (floor 2.6 and 4.4 us): x_p50 3.75 [3.51-3.89]
//   -> 3.50 [3.30-3.73] and 3.90 [3.69-5.07] -> 3.65 [3.45-4.00]; x_p99 11.0
//   -> 7.9 and 8.7 -> 8.9; SendMessageRoad x 3.51 -> 3.30 and 3.94 -> 3.86.
//   bench_support, nine rounds: BM_ActorCallRoundTrip/1000 452 [384-522] ->
//   385 [354-523] us (4.66k -> 3.85k instructions a call),
//   BM_ActorCallFromItsStrand/1000 59.4 [51.2-66.6] -> 56.9 [55.3-64.5] us
//   (628 -> 659 instructions a call: that program's compiler no longer
//   inlines the inline call's frame allocation into onStrand; its time is
//   within its noise), StreamPingPong 207 -> 219 ns (no stream code
//   changed; both within 187-231). bench_store_tolm_store, five rounds: none
//   worse beyond its noise (RelayApprovalList/1000 5.40 -> 4.76 us,
//   FanOutLatency/1 6.32 -> 6.05, /64 37.2 -> 34.7, StreamedDeltas/1000 3.45
//   -> 3.38; WholeViewMerge/10000 4.15 [3.21-4.41] -> 4.94 [3.97-5.09] ms
//   and OlderHistoryPage/10000 x_1000 0.82 -> 0.87 with the same
//   instructions in both binaries: WholeViewMergeRatio/10000 662.35M ->
//   662.25M, OlderHistoryPage/10000 1693.6M -> 1693.2M). The program's other
//   ratios on these roads, five rounds: none worse beyond its noise
//   (IngressRoad/100 bytes 14.6 -> 14.5, 15.4 -> 14.9, 17.8 [14.9-19.5] ->
//   18.9 [16.8-22.0] at 1, 16, 256 devices; SealedDownlinkWrite/100 6.23 ->
//   5.77, /4096 1.92 -> 1.94; BroadcastPerSession per session 1.95 -> 1.93,
//   1.46 -> 1.45, 1.65 -> 1.65; CommandAction 1.87 -> 2.38 there, 2.21
//   [1.88-2.79] -> 2.27 [1.63-2.67] in ten rounds more).
//   (tried, not kept: the hop's shared signal from Asio's recycling
//   allocator: 149.43k -> 149.52k instructions, as many malloc calls and
//   one aligned allocation more, its cache taken from the frames'; a value
//   call's hop made outside its coroutine, to win back the inline call's
//   frame allocation: 659 -> 659 instructions a call.)
//   Left on this stretch, a command: the hop's turn after a body that ended
//   in place (kept), its signal (a heap block the forwarding in the caller's
//   slot and the thread's state share, so that a late cancellation finds no
//   freed handler), the call's frame (it checks the caller's executor and
//   holds the value), the thread's entry frame, the two strand dispatches;
//   the store's submit closure (a std::function larger than its own buffer:
//   a heap block); the completion record's five fields, each appended after
//   a check of the keys' order (about 0.6k); the harness's hook on the
//   record (about 0.5k, inside the road's time).
// December 2026, the receipt's way out and the frame's box nonce (main
// 6af0abc, release; instructions, malloc calls and mutex locks a command are
// callgrind's counts over the 2000-command latency run at 1 device, floor and
// device side included; old and new binaries alternated, median [range]):
//   The downlink job's two callbacks are closures of a plain pointer into its
//   one shared context, which the send order keeps with the job
//   (`Job::shared`) and then with its write until the write has ended: such a
//   closure stays inside its std::function, so a reply's job is one heap
//   block where it was three (its context and two closures holding it), and
//   no callback wrapper is destroyed out of line at the job's moves (the
//   last try's cost): 151.0k -> 150.8k instructions, 112.1 -> 110.3 malloc
//   calls. The frame's box nonce a value of its 12 bytes (`BoxNonce`, none
//   when unknown; the journal key reads the same bytes, a test holds that
//   the handler gets the sealed payload's first 12): -> 150.5k, 109.1. The
//   send order's inbox (`submit`, `enqueue` and `sendBatch` leave their jobs
//   in one list under a mutex; the first that finds it empty posts the
//   turn, under the lock, that takes it whole, so a retirement asked right
//   after still finds the works queued and a caller's jobs keep their order,
//   a test mixing submits and lists holds both): the turn's closure holds
//   the order weakly and nothing more and takes a block of the thread's
//   recycled ones (a closure holding a job missed them: a heap block and its
//   release), a submitted job is moved twice where it was five times, and
//   the drain's closure is the order's weak pointer alone (it missed them
//   too): -> 150.2k, 108.1, mutex locks 123.4 -> 125.4 (the inbox's two
//   sections). The session key reserved for a frame copied into the
//   reservation (at most 32 bytes in place, wiped when each copy goes) rather
//   than a heap copy: -> 150.1k, 107.1. A list handed over into an empty
//   inbox moved there whole, a picked work moved from its queue into the
//   flight at once, its id its queue order: -> 149.8k, 107.0; the inbox's
//   spare lists kept only when small (a large list goes at once, not with
//   the order): 149.9k (BM_SendOrderPicks/16 58.72M -> 58.42M instructions
//   for its 10,000 writes, 60.90M before these two steps). Together at 16
//   devices: 152.8k -> 151.5k instructions, 113.2 -> 108.0 malloc calls. The posted turns a command stay as they were:
//   the enqueue's turn is kept (a retirement asked right after must find
//   the works queued), now cheaper.
//   Five rounds at load 1.8 to 2.4 (the machine switching between its fast
//   phase, floor 2.6 us, and its slow one, 4.1 us, within the set): x_p50
//   3.79 [3.46-3.85] -> 3.70 [3.54-3.84] (1 device), 3.97 [3.64-4.03] ->
//   3.86 [3.65-4.07] (16); x_p99 7.26 [4.97-10.8] -> 6.39 [5.43-10.7] and
//   7.94 [7.28-17.5] -> 8.45 [5.99-9.56]; SendMessageRoad x 3.54
//   [3.40-3.69] -> 3.58 [3.32-3.66] and 3.91 [3.62-4.19] -> 4.05
//   [3.66-4.12]. Ten more at load 2.3 to 3.5: x_p50 3.57 [3.46-3.80] ->
//   3.62 [3.50-3.81] and 3.71 [3.62-3.99] -> 3.78 [3.60-4.01]; x_p99 7.86
//   [4.69-18.4] -> 6.90 [5.24-12.5] and 7.83 [5.15-15.1] -> 7.02
//   [5.42-9.51]; road p50 15.2 -> 14.4 us and 15.7 -> 15.1 us beside a floor
//   of 4.3 and 4.0 us (most runs in the slow phase); SendMessageRoad x 3.50
//   [3.36-3.62] -> 3.42 [3.32-3.77] and 3.88 [3.64-4.23] -> 3.96
//   [3.53-4.21]. The last binary, five rounds at load 5.2 to 5.9: x_p50
//   3.78 [3.47-3.85] -> 3.54 [3.45-3.82] and 3.96 [3.57-4.62] -> 3.90
//   [3.69-3.95]; x_p99 7.50 [4.76-12.1] -> 5.58 [5.21-9.99] and 8.05
//   [6.05-18.4] -> 7.80 [5.74-11.3]; SendMessageRoad x 3.60 [3.35-3.77] ->
//   3.37 [3.32-3.55] and 4.01 [3.79-4.43] -> 3.70 [3.55-4.10]. An
//   instruction change of 0.8% is under this machine's noise: the ratios
//   moved within their ranges, mostly down, in either direction by set. The program's
//   other send-order and downlink ratios, ten rounds: none worse beyond its
//   noise (SealedDownlinkWrite/100 x_sealOpen 5.11 [4.60-5.60] -> 5.26
//   [4.51-5.73] with 32.19M -> 32.18M instructions, /4096 1.98 -> 1.95,
//   /262144 1.32 -> 1.30; BroadcastPerSession per session 6.31 -> 6.15,
//   4.67 -> 4.33, 4.67 [3.86-5.87] -> 5.32 [3.74-5.90] us at 1, 10, 100
//   sessions, 40.73M -> 40.53M instructions at 10; SchedulerEnqueue 1.90M ->
//   1.88M, 2.46M -> 2.77M, 2.01M -> 2.48M items a second at 100, 1000,
//   10000; SendOrderPicks, six rounds of half a second each, 1.54M
//   [1.43-1.99] -> 2.32M [1.92-2.56], 1.94M [1.79-2.15] -> 2.08M
//   [1.52-2.42], 1.74M [1.62-1.96] -> 1.72M [1.38-2.22] items a second at 1,
//   16, 256 lanes; its default short runs read /16 1.90M -> 1.66M in seven
//   rounds with the fewer instructions, and its long ones do not).
//   (Considered, not built: the pick made in the enqueue's own turn, its
//   write's start posted, and a retirement that runs before that start
//   taking the picked work back as queued; that saves the drain's dispatch
//   into the order's strand (about 0.5k), but taking a work back would have
//   to undo the pick's streaks and the lanes' rotation, which the round-robin
//   and burst rules read.)
//   Left on this stretch, a command: the enqueue's posted turn (now about
//   1.3k with the inbox's lock), the drain's turn and its dispatch into the
//   order's strand (0.5k beside the pick), the write's end entering that
//   strand (0.9k), the queued result's release (0.8k, the scheduler's), the
//   leg write's race block and posted send wake, the seal (4k).
// December 2026, the command's way in and the scheduler (main 6af0abc, release,
// old and new binaries alternated at load 2 to 8, median [range]; instructions,
// malloc calls, mutex locks and handlers a command are callgrind's counts over
// the 2000-command latency run, floor and device side included):
//   The frame ingress hands an opened frame to the scheduler with
//   enqueueIngressNow: the ingress pass it claims, with the business pass that
//   pass claims, runs in the frame's own turn (on the dispatcher's strand, no
//   lock held) rather than in a posted turn of its own, and an item with
//   nothing queued before it and no pass running is taken with the claim, never
//   entering the queue or its due index (inside a pass, or behind a running
//   one, it queues and its pass is posted; enqueueIngress keeps its later turn;
//   a test holds each case): 151.0k -> 149.1k instructions, 10 -> 9 handlers
//   off the io_context's queue (15 -> 14 with the strands' own), 123.4 -> 117.4
//   locks. A business pass ends in the locked step that starts its last
//   possible body (the queue empty or every slot taken), not in one more step
//   with its clock read and sweep; a worker frees its body's slot and parks in
//   one locked step (four sections a body, two now); the record is taken from
//   the queue straight into the worker's hand and enqueued by reference (four
//   moves a command, two): -> 148.6k. The business queue indexes a record
//   pushed into an empty queue only when a second one comes (alone it is its
//   key's head and its connection's only candidate; the queue's randomized test
//   now also walks a queue that is often empty or holds one record): -> 146.4k
//   instructions, 111.6 malloc calls, 116.4 locks a command at 1 device; 152.8k
//   -> 148.3k at 16 devices. The worker's wake runs through its strand as a
//   post reaches it, made once with the worker (a post converted the executor
//   twice a wake): -> 146.2k at 1 device, 148.0k at 16.
//   Five rounds, all but the wake's step: x_p50 3.77 [3.54-3.80] -> 3.61
//   [3.22-3.68] (1 device), 3.82 [3.66-4.06] -> 3.57 [3.34-3.83] (16); x_p99
//   8.42 [6.93-24.6] -> 7.52 [4.72-10.2] and 8.38 [7.41-15.5] -> 8.05
//   [5.61-19.9]; road p50 9.97 -> 9.71 us and 15.3 -> 14.3 us beside a floor of
//   2.6 to 4.5 us (the machine's phases); SendMessageRoad x 3.51 [3.28-3.53] ->
//   3.27 [3.00-3.43] and 3.91 [3.59-4.14] -> 3.68 [3.29-4.15]. Twenty rounds:
//   x_p50 3.64 [3.42-3.86] -> 3.58 [3.24-3.72] and 3.85 [3.54-4.87] -> 3.59
//   [3.37-3.85]; x_p99 8.80 -> 8.75 and 9.07 -> 9.00; SendMessageRoad x 3.47 ->
//   3.26 and 4.03 -> 3.77. The last binary (the wake's step with them), five
//   rounds: x_p50 3.63 [3.48-3.84] -> 3.62 [3.29-3.68] and 3.74 [3.61-4.07] ->
//   3.75 [3.48-3.84] (most of the old binary's runs in the machine's slow
//   phase, floor 4.0 against 2.6 us: a slow phase slows the floor more than the
//   road); x_p99 11.3 [5.95-13.6] -> 7.13 [5.68-24.6] and 9.38 [7.98-15.3] ->
//   7.96 [4.99-15.1]; SendMessageRoad x 3.41 [3.31-3.89] -> 3.30 [3.05-3.36]
//   and 3.91 [3.71-4.20] -> 3.79 [3.70-4.14]. Twenty rounds: x_p50 3.73
//   [3.50-3.82] -> 3.58 [3.24-4.62] and 3.92 [3.64-4.02] -> 3.74 [3.35-3.83]
//   (by the floor's phase: 3.77 -> 3.63 and 3.59 -> 3.33 at 1 device, 3.95 ->
//   3.78 and 3.73 -> 3.43 at 16); x_p99 7.75 [5.54-14.4] -> 7.55 [6.16-12.8]
//   and 8.06 [5.47-16.4] -> 7.32 [5.63-11.6]; road p50 9.84 -> 9.46 us and 10.3
//   -> 9.94 us beside a floor of 2.6 us (the fast phase; 15.5 -> 14.4 and 15.9
//   -> 15.1 beside 4.2 to 4.4 us in the slow one); SendMessageRoad x 3.55
//   [3.33-3.83] -> 3.21 [3.00-3.41] and 3.99 [3.66-4.31] -> 3.73 [3.42-4.24].
//   The program's other ratios on these stretches, five rounds (those that
//   moved, five more with the last binary), none worse beyond its noise:
//   IngressRoad/100 bytes 14.0 -> 13.1, 14.6 -> 13.6, 18.5 -> 18.2 (1, 16, 256
//   devices), 64 KiB 1.43 -> 1.37, 1.42 -> 1.49 [1.34-1.64 against 1.20-1.65],
//   1.79 -> 1.64; SchedulerEnqueue 2.11M -> 1.86M [1.78M-2.47M], 2.55M ->
//   2.92M, 2.28M -> 3.08M items a second at 100, 1000, 10000 (2278 -> 2295
//   instructions an enqueue at 10000, callgrind); SchedulerThroughput/1000 386k
//   -> 462k, /10000 372k -> 362k; PumpOverLanPair/256/100 3.62 -> 4.00 in this
//   set, 4.24 -> 4.19 in ten more, its run 47.46M instructions in both
//   binaries; SealedDownlinkWrite/100 6.29 -> 5.98; BroadcastPerSession per
//   session 1.95 -> 2.00, 1.46 -> 1.50, 1.68 -> 1.69; HellosPerSecond 461k ->
//   496k. The last binary's set: IngressRoad/100 bytes 13.7 -> 12.0, 14.7 ->
//   12.9, 16.9 -> 16.7, 64 KiB at 1 device 1.35 [1.33-1.61] -> 1.47
//   [1.27-1.97] (1.43 -> 1.37 and 1.56 -> 1.53 in the two sets before);
//   SchedulerEnqueue 2.39M -> 2.75M, 3.30M -> 3.74M, 3.54M -> 3.24M;
//   SchedulerThroughput 506k -> 578k, 453k -> 468k; PumpOverLanPair/256/100
//   3.72 -> 3.91; HellosPerSecond 581k -> 516k [405k-594k] (none of its code
//   changed). bench_support as it was (no support code changed).
//   (Not done: the business worker woken in the pass's own turn, tried before;
//   a scheduling test holds a body's start to its worker's own turn. The device
//   socket pair's two posted hops a command are the harness's.)
//   Left on this stretch, a command: the hub's and the reader's hand-offs into
//   the next strand (about 1.1k each: the strand's operation and a type-erased
//   function that misses Asio's cache), the worker's wake (a post through its
//   strand, 0.6k), the four stream waits' cancellation handlers (blocks from
//   Asio's cache, missing it), the hold's key hashed three times (hold, its
//   check, unhold), the watch and running entries (0.5k), the ingress pass's
//   closing step.
// The four paragraphs above together against their start (main 6af0abc,
// release, old and new binaries alternated, twenty rounds at load 1 to 3,
// median [range]): 151.0k -> 140.8k instructions a command at 1 device,
// 152.8k -> 142.6k at 16; 112.1 -> 98.6 malloc calls, 123.4 -> 109.4 mutex
// locks (callgrind over the 2000-command latency run, floor and device side
// included); x_p50 3.72 [3.46-3.87] -> 3.16 [3.00-3.49] (1 device), 3.87
// [3.56-5.13] -> 3.29 [3.18-3.52] (16); x_p99 10.1 [5.8-16.4] -> 7.3
// [5.7-14.9] and 10.2 [5.4-23.7] -> 7.0 [4.6-12.5]; SendMessageRoad x 3.43
// [3.18-3.65] -> 2.88 [2.70-3.15] and 3.94 [3.63-4.89] -> 3.29 [3.10-3.79];
// the floor's p50 between 2.5 and 4.7 us from run to run (the machine's two
// phases), the device's share of the road's p50 0.11 -> 0.12.
// December 2026, the business body from the routed request to the receipt's
// enqueue (main 8a8b70f, release with the default flags, -O3, in which build
// the start counts 128.6k instructions a command, where the paragraphs above
// give 140.8k for the same commit; instructions, malloc calls and mutex locks a
// command are callgrind's counts over the 2000-command latency run at 1
// device, floor and device side included; old and new binaries alternated,
// median [range]):
//   The completion record a thread keeps keeps its field entries when a
//   completion takes the keys of the one before (a command's reply after a
//   command's reply): each entry takes its new text in place, no key made, no
//   order checked, no entry moved; its fixed texts are assigned only when they
//   differ (a test writes the same keys twice with other texts, then fewer
//   keys, then as many keys but others, each record equal to one built
//   afresh). The record 2.26k -> 1.23k; 128.61k -> 127.55k instructions.
//   The store's submit makes the submission's task before the hop and hands
//   the made task to the strand (Actor::onStrand of a task: only its
//   arguments are taken when it is made, its body begins on the strand; a
//   test holds that, its value, its failure, its cancellation and the inline
//   call from the strand), so the command and the sink go straight into its
//   frame: the closure that carried them (a std::function larger than its
//   buffer) and two moves of the command are gone: -> 127.12k, 98.6 -> 97.6
//   malloc calls. A receipt resolved when it was submitted (the hosts' usual
//   answer) formats its one date once for both members (the encoding 1.25k ->
//   0.92k; the envelope test has a case with both dates equal): -> 126.75k.
//   The hop's shared signal keeps the strand beside it in its block, so the
//   forwarding in the caller's slot holds one pointer and its handler comes
//   from Asio's recycled blocks (with the strand in the closure it missed
//   them: its two handler blocks 0.27k -> 0.10k a hop); a body that ended in place resumes its caller
//   by a never-blocking execute on the caller's executor rather than a post,
//   whose preference for a fork made one more copy of the executor (the later
//   turn stays; its test holds it): -> 126.55k -> 126.27k, 97.6 -> 96.6. The
//   store's send and permission answer are coroutines of their own, chosen
//   before either begins: a message's frame holds none of an answer's locals
//   and, under 1 KB, comes from Asio's recycled blocks rather than from a
//   large malloc: -> 125.88k, 95.6. The service delivery and the completion
//   record are taken by rvalue reference (every caller hands them over): ->
//   125.54k. A command the ingress decoded goes from routing to the handler
//   table by a coroutine of its own: no routed read around it, no case chosen
//   by the visit, one move of the command fewer, and a frame of 448 bytes that
//   Asio recycles, where one frame held the document's road too (the routed
//   read's variant of every case, the routes: 1.7 KB alone, from malloc each
//   time); a document keeps its road and visit (the closed-session test sends
//   a decoded command too): -> 124.59k.
//   Together: 128.61k -> 124.59k instructions, 98.6 -> 95.6 malloc calls,
//   109.3 -> 109.3 mutex locks a command at 1 device; 130.65k -> 126.34k and
//   99.6 -> 96.6 at 16. Twenty rounds at load 5 to 9, the floor's p50 at 10.3
//   to 10.5 us (the machine shared with other builds, far from its usual 2.6
//   or 4.2): x_p50 3.72 [3.43-4.19] -> 3.63 [3.32-4.01] (1 device), 3.94
//   [3.47-4.41] -> 3.80 [3.43-4.22] (16); x_p99 9.14 [6.97-11.8] -> 8.59
//   [7.19-10.6] and 9.12 [6.90-11.5] -> 8.89 [7.02-9.63]; road p50 37.2 ->
//   36.6 us and 39.5 -> 38.2 us; SendMessageRoad x 3.36 [3.27-3.85] -> 3.31
//   [3.03-3.85] and 4.29 [3.58-5.14] -> 4.15 [3.59-4.67]. Forty more at load
//   3, the floor still at 10 us: x_p50 3.71 [3.27-4.54] -> 3.69 [3.30-4.53]
//   and 3.90 [3.57-4.88] -> 3.87 [3.43-4.67]; x_p99 8.73 -> 8.67 and 9.09 ->
//   8.68; SendMessageRoad x 3.34 [3.06-4.09] -> 3.23 [3.01-4.17] and 4.29
//   [3.37-5.25] -> 4.04 [3.75-5.92]. (Twenty before the routing step: x_p50
//   3.76 -> 3.58 and 3.89 -> 3.70, x_p99 9.14 -> 9.55 and 9.62 -> 9.32,
//   SendMessageRoad x 3.32 -> 3.34 and 4.27 -> 4.14.) A 3% cut of
//   instructions is within this machine's noise in such a phase, the floor
//   four times its usual time: the ratios moved down or stayed, within their
//   ranges.
//   The program's other ratios on these roads, five rounds: none worse beyond
//   its noise; those that read worse run the same instructions in both
//   binaries (callgrind, whole program): BroadcastPerSession per session 2.41
//   [1.89-2.81] -> 2.95 [2.69-3.32], 1.68 -> 1.94, 1.78 -> 1.86 at 1, 10, 100
//   sessions (40.55M -> 40.54M instructions at 10), CommandAction x 2.77 ->
//   2.88 (454.3M -> 452.8M), PumpOverLanPair/1/100 2.71 -> 2.79 (31.82M in
//   both), and in ten rounds more 2.57 -> 2.61, 1.86 -> 1.85, 1.94 -> 1.87,
//   2.62 -> 2.52 and 2.66 -> 2.64; IngressRoad/100 bytes 17.4 -> 14.5, 17.0 -> 15.8, 22.3 -> 17.3 at
//   1, 16, 256 devices, 64 KiB 2.00 -> 1.91, 2.25 -> 1.85, 2.31 -> 2.00;
//   SealedDownlinkWrite/100 5.94 -> 5.99, /4096 2.61 -> 2.71; JournalRun x
//   1.19 -> 1.18; SchedulerEnqueue and SendOrderPicks within their ranges
//   (none of their code changed). bench_support: BM_ActorCallRoundTrip 3336 ->
//   3123 instructions a call (callgrind), five rounds 799 [737-1045] -> 739
//   [698-960] us and five more 848 -> 902 us (the load); the call from the
//   actor's own strand 403.3k instructions an iteration in both; the streams
//   as they were (StreamPingPong 329 -> 332 and 432 -> 396 ns).
//   bench_store_tolm_store, two sets of five: RelayApprovalList/1000 10.9
//   [7.9-12.2] -> 11.9 [7.6-13.2] and 10.6 -> 8.6 us, FanOutLatency/64 56.8 ->
//   51.4 and 52.6 -> 62.5 us, WholeViewMergeRatio x_1000 1.33 -> 1.27 and
//   1.57 -> 1.65, with the same instructions (WholeViewMergeRatio/10000
//   653.8M -> 653.6M, FanOutLatency/64 14.22M in both).
//   Left on this stretch, a command: the handler's frame (3 KB: above Asio's
//   recycling limit of 1020 bytes and glibc's per-thread cache, a large
//   malloc and free, about 0.45k; under 1 KB its state would have to leave
//   the frame), the hop's signal block, its thread's entry frame, its two
//   strand dispatches and its work guard's executor copies, the turn after a
//   body that ended in place (kept), the command moved by value through the
//   bridge's handle and the store's public submit (about 0.15k each), the
//   receipt book's two canonical key compares (0.28k), the completion record
//   (1.2k with the harness's sink: five texts moved in, the connection's short
//   id formatted from the whole id).
//   (tried, not kept: the handler's journal branch in a coroutine of its own:
//   the handler's frame 3072 -> 1584 bytes, still above both caches, so no
//   allocation saved.)
// December 2026, the receipt's way out once more, from its job to the sealed
// bytes in the LAN socket (main 8a8b70f, release, old and new binaries
// alternated at load 4 to 9, median [range]; instructions, malloc calls and
// mutex locks a command are callgrind's counts over the 2000-command latency
// run at 1 device, floor and device side included, counted inside the run
// alone (--toggle-collect), so below the figures above by the program's
// start: before, 128.63k instructions, 98.6 malloc calls, 109.3 locks):
//   The downlink job seals its box with room for the frame's header (the
//   session seal's form with spare bytes, AES-GCM sealing into the caller's
//   buffer under the thread's one nonce sequence); the LAN hub frames a
//   handed-over payload in its own buffer, which a box of exactly its size
//   could not give it, so each frame was a new block and a copy: 128.63k ->
//   128.39k, 98.6 -> 97.6. The leg write started in the job's own coroutine
//   (the same steps in the same turn, the outcome awaited in the job's frame)
//   rather than in a coroutine of its own: -> 127.87k, 95.6. The write's race
//   stores its outcome in the section that takes it when no leg is to be
//   retired first (two sections before), and the deadline's watch reads
//   whether a write is pending without the race's lock: -> 127.72k, 107.3
//   locks. The queued result's release and a finished execution remove the
//   watch they found (it was looked up twice): -> 127.65k. The tasks that
//   wait between writes and between sends park in their own frame
//   (support::parkTask: the awaiting thread of execution kept as it is, and
//   resumed in place) instead of awaiting an operation through use_awaitable,
//   whose initiation is a coroutine frame made and freed on every wait: ->
//   127.42k; and so does the leg write waiting for its outcome, which it reads
//   once resumed: -> 127.08k, 94.6.
//   Together: 128.63k -> 127.08k instructions (1.2%), 98.6 -> 94.6 malloc
//   calls, 109.3 -> 107.3 locks a command at 1 device; 130.59k -> 128.83k,
//   99.6 -> 95.6 and 109.9 -> 107.9 at 16. Twenty rounds, the machine loaded
//   by other builds (the floor's p50 7.3 to 12.3 us, four times its usual):
//   x_p50 3.90 [3.38-4.40] -> 3.86 [3.45-4.27] (1 device), 4.07 [3.68-4.58]
//   -> 4.00 [3.55-4.39] (16); x_p99 8.74 [7.64-11.1] -> 8.58 [7.65-10.6] and
//   8.81 [7.87-9.95] -> 8.63 [7.64-10.6]; completionToOpened_us_p50 13.4 ->
//   13.0 and 13.8 -> 13.4; SendMessageRoad x 3.44 [3.10-4.01] -> 3.30
//   [3.05-4.06] and 4.58 [3.90-5.68] -> 4.21 [3.31-5.49]: within the noise,
//   as 1% of the instructions is here. (Two sets of ten with the first four
//   steps read x_p50 3.74 -> 3.63 and 3.61 -> 3.88 at 1 device.) The
//   program's other ratios on these roads, six rounds: SealedDownlinkWrite/100
//   x_sealOpen 5.84 [5.69-5.94] -> 5.56 [5.45-6.53], /4096 2.49 -> 2.36,
//   /262144 0.76 -> 0.74; BroadcastPerSession per session 1.76 -> 1.67 and
//   1.79 -> 1.50 at 10 and 100 sessions; none worse beyond its noise
//   (BroadcastPerSession/1 2.41 [2.25-2.63] -> 2.66 [2.24-2.97] with 10.31M
//   -> 10.26M instructions for its run, PumpOverLanPair/1/100 2.61
//   [2.53-2.85] -> 2.88 [2.53-3.15] and /256/100 3.69 -> 4.01 with the same
//   24.72M instructions for both in either binary; SendOrderPicks 0.83M ->
//   0.86M, 0.71M -> 0.73M, 0.67M -> 0.64M items a second at 1, 16, 256
//   lanes, 36.48M -> 34.67M instructions for /16's 10,000 writes (a set of
//   six with the first four steps, which left the send order's code as it
//   was, read 1.32M -> 1.12M at 1 lane with 36.48M in both binaries);
//   JournalRun 1.18 -> 1.21, PeerJournaledWrites 1.10 -> 1.05).
//   (tried, not kept: the lanes' queues as vectors read from a moving front,
//   which keep their room where a deque gives a block back as its front
//   passes one: 0.33 fewer malloc calls a command but 160 instructions more,
//   100 of them in malloc itself (the command's other blocks fell otherwise
//   in glibc's bins); the leg write's send made where it goes with the leg
//   moved into it: 20 instructions. Considered, not built: the take's turn
//   and the drain's start as one turn of the writes' strand, with a
//   retirement queueing what the inbox holds before it retires: on one
//   thread the retirement asked right after a hand-over still finds its jobs
//   queued, but with the application's two threads the take's turn could
//   enter the order's strand between the hand-over and the retirement's hop
//   and take a work into flight; the take's turn posted to the order's own
//   strand holds its place before any retirement asked after it.)
//   Left on this stretch, a command: the enqueue's posted turn (0.85k for a
//   post into an idle strand and the io_context's queue, kept), the drain's
//   post and its dispatch into the order's strand (0.7k and 1.2k with the
//   pick), the write's end entering the order's strand (0.95k), the send
//   task's posted wake (0.5k), the queued result's release (0.8k, 0.24k of it
//   the admitted work's record freed with its watch), the hub's send (0.65k:
//   its coroutine, which keeps the socket while it sends, and two map
//   lookups), the seal (4.05k, all of it in the cipher: the key schedule's
//   lookup, OpenSSL's parameter handling and the AES-GCM work, the floor's
//   own seal as much).
// December 2026, the frame's hand-offs on its way in (main 8a8b70f, release,
// old and new binaries alternated at load 3 to 6, median [range]; instructions
// and malloc calls a command are callgrind's counts over the 2000-command
// latency run, floor and device side included; with collection on the
// latency benchmark alone, the program's start left out, they read 12.1k
// fewer):
//   A stream's hand-off resumes its consumer through a resumption of one
//   pointer (support/async_stream.h, StreamResumption), dispatched to a task's
//   strand over the io_context's executor through the strand's own type: the
//   element and the consumer's waiter stay in the stream until the resumption
//   runs there, and the stream holds itself for it (a resumption dropped
//   unrun, its context gone, lets both go). The dispatch through the
//   type-erased executor wrapped the waiter and its element in a type-erased
//   function, a block larger than the thread's recycled ones (a malloc and a
//   free on every frame), converted the executor twice and copied the strand
//   on the way. The hub's hand-off into the reader's strand and the reader's
//   into the dispatcher's cost about 1.13k instructions each beside the
//   consumer's own work, 0.74k now; the consumer is resumed in the same turn
//   and on the same conditions as before (a test holds the in-turn resumption,
//   the order and the loss of nothing for a consumer on the io_context, on a
//   task's strand and on a strand of another executor, and the release of a
//   dropped resumption's element). 140.70k -> 140.31k instructions and 98.6
//   -> 97.6 malloc calls a command at 1 device (128.63k -> 128.21k with the
//   collection on the benchmark alone), 142.72k -> 142.33k and 99.7 -> 98.6
//   at 16: less than the two hand-offs' share, since the type-erased
//   functions left on the road (spawns, hops, other stages' posts) now miss
//   the thread's recycled blocks once more a command (the hand-offs' larger
//   blocks, given back, had served them). Ten rounds: x_p50 3.76 [3.47-3.94]
//   -> 3.75 [3.58-4.31] (1 device), 3.81 [3.51-4.07] -> 3.83 [3.67-4.03] (16);
//   x_p99 8.19 [7.46-10.2] -> 8.34 [7.73-11.4] and 8.87 [7.63-11.3] -> 8.51
//   [7.69-14.8]; SendMessageRoad x 3.35 [3.23-3.58] -> 3.58 [3.20-3.91] and
//   4.51 [4.21-5.00] -> 4.38 [4.17-4.61]; ten more: x_p50 3.75 -> 3.70 and
//   3.87 -> 3.87, x_p99 8.94 -> 9.04 and 9.58 -> 8.78. The floor's p50 read 6.7
//   to 11 us in these runs (a machine loaded by other builds): 0.3% of the
//   instructions is far under that noise. The program's other ratios on the
//   hub, the pump and the scheduler, five rounds: none worse beyond its noise
//   (PumpOverLanPair/100 bytes x_sealOpen 2.88 -> 2.67, 2.88 -> 2.82, 3.38 ->
//   3.23 at 1, 16, 256 sessions, /4096 0.97 -> 0.83, 1.00 -> 0.85, 1.11 ->
//   1.17, /262144 0.51 -> 0.46, 0.50 -> 0.45, 0.52 -> 0.52; IngressRoad/100
//   bytes 13.3 -> 13.2, 14.2 -> 13.9, 19.4 -> 16.7 at 1, 16, 256 devices,
//   64 KiB 1.74 [1.69-2.31] -> 2.17 [1.66-2.42] at 1 device with 1089.7k ->
//   1089.1k instructions and 62.2 -> 60.2 malloc calls a frame (callgrind),
//   1.83 -> 1.84 and 1.97 -> 1.88 at 16 and 256, 256 KiB 1.40 -> 1.43 and
//   1.41 -> 1.43; SchedulerEnqueue 1.13M [1.10M-1.14M] -> 1.04M [0.86M-1.15M],
//   1.67M -> 1.69M, 1.18M -> 1.21M items a second at 100, 1000, 10000, its
//   code unchanged; SchedulerThroughput 272k -> 275k and 226k -> 236k).
//   bench_support, five rounds: StreamPingPong 424 [334-458] -> 358
//   [331-364] ns, StreamBufferedYieldThenNext/1024 68.5 -> 68.0 us (neither
//   hands off), ActorCallRoundTrip/1000 882 -> 742 us and
//   ActorCallFromItsStrand/1000 112 -> 94 us (no actor code changed).
//   (tried, not kept: the resumption as a function pointer and a shared
//   pointer to the stream, 24 bytes: its strand operation, 48 bytes, missed
//   the recycled blocks in turn, 128.63k -> 128.81k (collection on the
//   benchmark alone); the business hold's key hashed once and carried from
//   the pass's check to the hold and its release, 128.21k -> 128.27k: the
//   hold maps are unordered maps of strings, which libstdc++ searches by
//   comparing keys along the list, hashing none, while they hold at most 20
//   keys, so the key was hashed only by the insert of its node.)
//   Left on this stretch, a command: the two hand-offs (0.74k each: the
//   strand's operation, its enqueue's lock and its invoker's two, run in
//   place, and the element's moves into the consumer's frame); the business
//   worker's wake (a post through its strand, 0.6k; tried through the typed
//   strand before, no gain); the stream waits' cancellation handlers (one
//   made through the wait's slot and cleared at its completion, about 0.1k a
//   wait with its weak pointer's counts); the watch and running entries
//   (0.5k), the ingress pass's closing step (a locked step of three lookups),
//   the expiry's earliest due asked five times a command (0.3k).
// December 2026, the frame's open, read and admission (main 8a8b70f and the
// hand-offs' round, release, old and new binaries alternated at load 8 to 9;
// instructions, malloc calls and mutex locks a command are callgrind's counts
// with collection on the 2000-command latency run alone, floor and device side
// included):
//   The kept AES-GCM contexts compare a key with theirs a word at a time, every
//   word whatever differs, where CRYPTO_memcmp took a byte at a time (about 230
//   instructions for 32 bytes). The road, its floor and the device each take
//   their turn on the one thread, so a call misses the last context and
//   searches the others: three compares a call, six calls a command. A context
//   is found in 1.00k instructions where it took 1.61k: 128.27k -> 124.56k
//   instructions a command at 1 device, 130.26k -> 126.60k at 16, of which
//   1.21k the floor's own (37.74k -> 36.53k: it opens and seals through the
//   same contexts); the box's open in the frame's turn 4.27k -> 3.46k. An
//   opened box resets the session's run of decrypt failures, moves the
//   sequence detector and is counted in one section under the state lock
//   (three were one each; a replayed box resets the run in its verdict's
//   section, as any box that opens does, which a test holds); a command read
//   without a document is keyed for admission without its members looked for:
//   -> 123.93k, 109.3 -> 107.3 mutex locks. The command is read straight into
//   its shared block, and routing hands it to the table as it is (it went
//   through an optional, a block of its own, a routed read and the cases'
//   dispatch, a move at each; merged with the business body's round above,
//   routing's hand-over is that round's coroutine of its own for a decoded
//   command): -> 123.30k; at 16 devices 125.21k. Malloc calls
//   as they were, 97.6 and 98.6. IngressRoad at 100 bytes (1 and 256 devices,
//   2000 frames, floors included) 81.72k -> 79.05k instructions a frame.
//   Ten rounds: x_p50 3.85 [3.63-4.84] -> 3.90 [3.64-4.29] (1 device), 3.99
//   [3.77-4.83] -> 3.95 [3.57-4.34] (16); x_p99 9.04 [7.85-15.6] -> 8.59
//   [7.67-10.4] and 8.81 [7.87-15.4] -> 9.00 [7.44-15.8]; road p50 43.8 ->
//   40.8 us and 44.8 -> 43.4 us beside a floor of 11.4 -> 10.4 us and 11.3 ->
//   10.8 us (a machine loaded by other builds, its floor three to four times
//   its quiet 2.6 us); SendMessageRoad x 3.57 [3.36-3.85] -> 3.46 [3.08-4.04]
//   and 4.28 [3.81-5.65] -> 4.34 [3.88-5.49]. An earlier ten: x_p50 3.76 ->
//   3.90 and 3.91 -> 4.06, x_p99 8.22 -> 8.90 and 8.42 -> 8.67. The ratios
//   do not move: a quarter of the cut is the floor's, so the road's own
//   instructions over the floor's go from 2.40 to 2.38, far under this
//   noise. The
//   program's other ratios on the touched code, five rounds: within their
//   noise, the new binary's runs in the slower stretches of this set
//   (Floor_AesGcmSealOpen1KiB, the same 7.92M instructions in both binaries,
//   427k -> 365k items a second; SchedulerEnqueue, its code unchanged, 1.07M
//   -> 0.95M at 100); IngressRoad/100 bytes 15.6 -> 15.2, 13.9 -> 15.8, 17.1 ->
//   18.6 at 1, 16, 256 devices, 64 KiB 1.79 -> 1.85, 1.83 -> 1.81, 1.77 ->
//   1.86, 256 KiB 1.73 -> 1.51 and 1.43 -> 1.50; PumpOverLanPair/256/100 3.28
//   -> 3.94 with 23.68M -> 23.66M instructions (callgrind), /256/4096 1.07 ->
//   1.37, /1/100 2.68 -> 2.90,
//   SealedDownlinkWrite/100 6.17 -> 6.57 with 0.742M -> 0.716M,
//   BroadcastPerSession/10 per session 1.72 -> 1.89 with 17.68M -> 17.55M,
//   CommandAction 2.33 -> 2.17. bench_support not run (no support code
//   changed).
//   (Considered, not built: the admission's check that the session is still
//   there folded into the sequence section: a session gone between them would
//   then be caught only by routing's check, and no longer counted as an
//   unknown session's drop; a cheaper nonce set-up for a kept context:
//   OpenSSL's init asks the provider for the nonce length on every call, 0.63k
//   of its 0.8k, and its API has no way around it, the floor's work too.)
//   Left on this stretch, a command: the command reader 2.0k (its four strings
//   copied out of the text), the replay window 0.6k with its lock and its
//   table's growth while it fills, the classification's copies of the key and
//   the device id (0.45k with the key's wipe), the admission key's heap block,
//   two more state sections (the admission's session check, routing's), the
//   clock read twice in routing, and routing's coroutine inside the admitted
//   run's (its frame and await, 0.7k); the scheduler's enqueue 4.7k is its own.
// The four paragraphs above together against their start (main 8a8b70f,
// release, old and new binaries alternated, forty rounds at load 1 to 2,
// median [range]): 140.7k -> 130.0k instructions a command at 1 device,
// 142.7k -> 131.8k at 16; 98.6 -> 90.6 and 99.7 -> 91.6 malloc calls, 109.4
// -> 105.4 mutex locks (callgrind over the whole 2000-command latency run,
// the program's start, the floor and the device side included); x_p50 3.64
// [3.44-4.25] -> 3.43 [3.20-4.14] (1 device), 3.77 [3.58-4.45] -> 3.55
// [3.34-4.25] (16); x_p99 8.72 [6.96-11.9] -> 8.51 [7.50-12.1] and 8.78
// [7.72-13.1] -> 8.54 [7.46-11.6]; road p50 27.0 -> 23.5 us and 27.6 -> 24.1
// us, p99 66.8 -> 61.5 and 72.1 -> 57.7 us; the floor's p50 7.47 -> 6.86 us
// (the kept AES-GCM contexts' key compare is the floor's too), so the ratios
// fell less than the road; SendMessageRoad x 3.37 [3.15-4.05] -> 3.14
// [3.01-3.81] and 4.36 [3.98-4.92] -> 3.86 [3.49-5.97]. This machine ran
// slower than in the rounds above (the floor at 6.9 to 7.5 us on an idle
// machine, where it read 2.6 or 4.2 us before), and the same binary of
// 8a8b70f that read x_p50 3.16 there reads 3.64 here.
// And the branch catalog road: a "gitBranchCatalogRequest" for an admitted
// repository of 10, 500 and 5,000 branches, from the sealed request to the
// opened reply, beside the two git commands it runs (probe and listing),
// spawned bare one after the other. Release build, December 2026: 1.2x at 10
// branches (3.1 ms against 2.5 ms), 1.36x at 500 (4.3 against 3.2), 1.2x at
// 5,000 (10.4 against 8.7).
// December 2026, the frame's way from its open to its routed body (main
// cfa5f9d, release, old and new binaries alternated at load 2 to 3, median
// [range]; instructions, malloc calls and mutex locks a command are
// callgrind's counts with collection on the 2000-command latency run alone,
// floor and device side included; before: 117.90k instructions, 90.6 malloc
// calls, 105.3 locks at 1 device, 119.65k and 91.6 at 16):
//   The frame ingress handles a data frame in the dispatcher's own frame
//   (FrameIngress::handleDataNow: its data path never waits, so the
//   coroutine made, awaited and freed for each frame did nothing a call does
//   not; an ingress that may wait, as the tests' recording one, answers no and
//   gets the frame through handleData as before, and a cancelled dispatcher
//   still hands on no frame), and an admitted command's run hands over
//   routing's own task, which holds the engine for the run, instead of a
//   coroutine that only awaited it: 117.90k -> 117.07k instructions, 90.6 ->
//   89.6 malloc calls (one of the two frames missed Asio's recycled blocks
//   and came from malloc). The business workers wait parked in their own frame
//   (support::parkTask, as the send order's writes do) rather than through a
//   use_awaitable initiation, a coroutine frame made and freed at every wait;
//   the wake is the same post through the worker's strand, so a body still
//   starts on its worker's own turn: -> 116.62k, 88.6. The session key for a
//   frame's open copied into the classification itself (SessionKeyCopy, in
//   place up to 32 bytes and wiped when each copy goes, the type the reserved
//   seal now uses too) rather than into a heap copy: -> 116.41k, 87.6; with
//   the one type's constructor out of line, 116.49k. Locks as they were,
//   105.3. At 16 devices 119.65k -> 118.33k, 91.6 -> 88.6 malloc calls.
//   Forty rounds against the start: x_p50 3.47 [3.31-4.00] -> 3.40
//   [3.23-4.09] (1 device), 3.67 [3.45-4.18] -> 3.51 [3.42-4.34] (16); x_p99
//   7.94 [6.53-11.4] -> 7.74 [6.89-11.6] and 8.03 [6.96-10.8] -> 7.68
//   [6.91-9.63]; road p50 22.2 -> 21.3 us and 23.7 -> 22.0 us beside a floor
//   of 6.4 and 6.3 us; SendMessageRoad x 3.43 [2.94-3.75] -> 3.38
//   [2.95-3.56] and 3.89 [3.28-4.46] -> 3.98 [3.59-5.07] (twenty earlier:
//   x_p50 3.47 -> 3.39 and 3.60 -> 3.54). 1.2% of the instructions: the
//   ratios moved within their noise, mostly down. The program's other ratios
//   on these stretches, three rounds: none worse beyond its noise
//   (IngressRoad/100 bytes 13.5 -> 13.0, 14.1 -> 13.5, 16.0 -> 16.0 at 1, 16,
//   256 devices, 64 KiB 1.56 -> 1.58, 1.61 -> 1.62, 1.70 -> 1.70;
//   PumpOverLanPair/100 bytes 3.27 -> 3.02, 2.97 -> 3.03, 3.35 -> 3.21 at 1,
//   16, 256 sessions; BroadcastPerSession per session 2.38 -> 2.29, 1.64 ->
//   1.64, 1.64 -> 1.69 at 1, 10, 100 sessions, 1.60 -> 1.49 at 100 in eight
//   more; SealedDownlinkWrite/100 6.36 -> 6.39, /4096 2.37 -> 2.33, /262144
//   0.72 -> 0.72; SchedulerEnqueue 1.34M -> 1.33M, 1.98M -> 1.98M, 1.83M ->
//   1.65M items a second at 100, 1000, 10000, 1.67M -> 1.63M at 10000 in
//   eight more, with 184.36M -> 184.31M instructions for its run;
//   SchedulerThroughput 332k -> 325k and 319k -> 319k; JournalRun 1.14 ->
//   1.13; CommandAction 2.36 -> 2.53, 2.47 [2.23-2.86] -> 2.33 [2.00-2.54]
//   in eight more, its 442.9M -> 444.8M instructions all in the harness's
//   test relay, whose list of requests is copied on each of its polls, and
//   it polled more often). bench_support not run (no support code changed).
//   (Considered, not built: routing's coroutine around the handler's task
//   dropped from the business road too, the handler's failure kept from the
//   worker's caught-error record by a mark of the work's: nothing would then
//   hold the engine through the handler's task but the admitted work, which
//   its result's watch can keep past the engine's stop.)
//   Left on this stretch, a command: the worker's wake (a post through its
//   strand and the strand's invoker, about 1k; a test holds a body's start to
//   its worker's own turn), routing's coroutine (its frame and await, about
//   0.4k), the admission key's heap block ("cmd:" and the connection's id,
//   the same text for every command of a connection), the admitted work's
//   block beside the decoded command's (two blocks that could be one if the
//   reader built the command inside the work), the command reader 2.0k, the
//   replay window 0.6k, the record's two moves (queue, worker) 0.19k, the
//   byte accounts' four charges and releases (the raw charge, its move to the
//   plaintext, the plaintext's release: 0.45k), the expiry's earliest due
//   asked five times (0.3k), and five of the scheduler's lock sections in
//   the frame's turn (the charge's move, the ingress enqueue, the business
//   enqueue, the ingress pass's closing step, the business pass).
// December 2026, the command handler's frame and the store's hop (main
// cfa5f9d, release, old and new binaries alternated, median [range];
// instructions, malloc calls and mutex locks a command are callgrind's counts
// with collection on the 2000-command latency run alone, floor and device
// side included):
//   The command handler's coroutine frame took 3072 bytes: above the 1020 that
//   Asio's recycled blocks take and the 1032 of glibc's per-thread cache, so
//   every command made and freed a large block (and its allocation first freed
//   one of Asio's cached blocks, too small for it). The common command (no
//   delivery journal) keeps in its frame only what its one await needs: the
//   context and request it was handed, the bridge, the command's id and the
//   texts a failed run reports (taken before the command goes to the bridge),
//   the run's receipt, its outcome (a one-byte code; the record's text and
//   level are made at the delivery) and its reply. The answer without a
//   bridge, the journal's claim (a pointer in the frame), the run's finish and
//   the delivery are functions of their own, and the journal's road is a
//   coroutine of its own that the common command never enters (one frame more
//   and a block for its claim there, beside its fsynced writes). The frame is
//   960 bytes. Every road keeps its order of effects: the claim before the
//   outgoing agent, the run's stats, records and receipt before the
//   cancellation check, the delivery after it. 117.90k -> 116.67k
//   instructions a command at 1 device, 119.68k -> 118.55k at 16; malloc calls
//   (90.6 and 91.6) and mutex locks (105.3 and 105.9) as they were: the frame
//   is still a malloc when Asio's two cached blocks are taken, as they are by
//   then, but one that the per-thread cache serves. Two sets of ten rounds
//   against the start at load 3, the floor's p50 5.9 to 6.1 us: x_p50 3.40
//   [3.24-3.48] -> 3.38 [3.31-3.56] and 3.44 [3.36-3.78] -> 3.45 [3.33-3.73]
//   (1 device), 3.53 [3.39-3.62] -> 3.47 [3.41-3.54] and 3.61 [3.49-3.92] ->
//   3.49 [3.45-3.68] (16); x_p99 8.27 -> 7.94 and 8.53 -> 8.11 (1), 7.94 ->
//   7.84 and 8.21 -> 8.36 (16); road p50 19.9 -> 20.1 and 20.7 -> 21.4 us
//   (1), 20.8 -> 20.8 and 22.1 -> 21.5 us (16); SendMessageRoad x 3.45
//   [3.04-4.04] -> 3.42 [3.10-3.68] and 3.39 [3.14-3.54] -> 3.10 [3.01-3.52]
//   (1), 3.88 [3.68-3.95] -> 3.96 [3.19-3.99] and 3.93 [3.82-4.67] -> 3.94
//   [3.16-4.14] (16): 1% of the instructions, within this machine's noise.
//   No other benchmark of this program reaches the command handler (the
//   action road's commands go by the action handlers; CommandAction,
//   JournalRun, PeerJournaledWrites and IngressRoad never enter it).
//   The hop (support/actor.cpp) enters the store's strand and hands its
//   caller the completion through the strands' own type where they are
//   strands over the io_context's executor, as a stream's resumption does:
//   through Executor each was first wrapped in a type-erased function, a block
//   beside the strand's operation (the one into the store's strand missed the
//   thread's recycled blocks: a malloc and a free a command). The same turns
//   on the same strands: in place when the strand can take it, the later turn
//   after a body that ended in place. The strand's operation comes from the
//   recycling allocator that the default stands for, named, so that the
//   hop's strand invoker is a type of its own: with the common one
//   instantiated in actor.cpp's unit, the linker took that unit's copy of the
//   invoker that every strand turn of the program runs, compiled there with
//   its destructor out of line (26 instructions more a turn; SendOrderPicks/16
//   34.77M -> 34.98M instructions for its 10,000 writes, 34.72M now).
//   116.67k -> 116.27k instructions a command at 1 device, 118.55k -> 118.17k
//   at 16; malloc calls 90.6 -> 89.6 and 91.6 -> 90.6. bench_support
//   (callgrind): ActorCallRoundTrip 3.16k -> 3.06k instructions a call, five
//   rounds 881 [701-983] -> 844 [765-900] us; ActorCallFromItsStrand (no hop)
//   118 -> 103 us, StreamPingPong 402 -> 423 ns and StreamBufferedYieldThenNext
//   84 -> 88 us within their ranges (no stream code changed).
//   bench_store_tolm_store: WholeViewMergeRatio/10000 662.29M -> 662.32M
//   instructions, FanOutLatency/64 13.87M -> 13.89M for one iteration of
//   each; three rounds: RelayApprovalList/1000 7.28 -> 7.13 us, FanOutLatency
//   6.60 -> 6.79, 11.7 -> 11.6, 49.2 -> 48.6 us at 1, 8, 64 (the first binary
//   of this step, same store code).
//   Both steps against the start: 117.90k -> 116.27k instructions and 90.6 ->
//   89.6 malloc calls a command at 1 device, 119.68k -> 118.17k and 91.6 ->
//   90.6 at 16; mutex locks 105.3 and 105.9 as they were. Ten rounds, the
//   machine loaded by other builds (the floor's p50 7 to 12.6 us): x_p50 3.75
//   [3.34-4.09] -> 3.74 [3.28-4.14] (1 device), 3.85 [3.47-4.16] -> 3.86
//   [3.49-4.22] (16); x_p99 9.16 -> 8.90 and 9.12 -> 8.78; SendMessageRoad x
//   3.35 [3.02-3.77] -> 3.36 [2.98-3.73] and 4.11 [3.27-4.59] -> 3.75
//   [3.53-4.51]. The program's other ratios on these roads, three rounds on
//   the loaded machine: none worse beyond its noise, and those that read
//   worse run as many instructions or fewer (callgrind): IngressRoad/100
//   bytes 14.6 -> 19.8, 16.0 -> 19.8, 21.9 -> 20.5 at 1, 16, 256 devices
//   (68.33M -> 68.32M for the run at 1), 64 KiB 2.18 -> 2.00, 2.22 -> 2.20;
//   BroadcastPerSession per session 2.69 -> 2.60, 1.70 -> 1.67, 1.48 -> 1.66
//   at 1, 10, 100 sessions (97.33M -> 97.08M at 100); SealedDownlinkWrite/100
//   5.91 -> 6.19, /4096 2.66 -> 2.63; PumpOverLanPair/100 bytes 3.06 -> 3.01,
//   2.80 -> 2.99, 3.94 -> 3.45 at 1, 16, 256 sessions; CommandAction 2.35 ->
//   2.46 [1.97-3.00]; JournalRun 1.16 -> 1.23 (its fsynced writes);
//   SchedulerEnqueue (its code unchanged) and SendOrderPicks within their
//   ranges.
//   Left on this stretch, a command: the hop (about 3k all told: its signal's
//   block, the call's frame and the thread's entry frame, the strand's
//   operations there and back, the caller's tracked work, and the later turn
//   after a body that ended in place, kept); the store's body 1.7k (the
//   receipt book's write 0.39k, the control check's map search 0.29k, the
//   receipt moved out at each await, 0.2k to 0.25k); the command moved four
//   times on its way to the host (about 75 instructions each, one of them the
//   bridge's by-value handle); the receipt's encoding 0.91k; the delivery's
//   record 1.2k beside its completion's conversion 0.28k; the handler's frame
//   a malloc of the per-thread cache (Asio's two cached blocks are taken by
//   then); the journal's road keeps a frame of 1728 bytes. Elsewhere on the
//   road the same type-erased wrapping stays in the send order's posts and
//   dispatch, the leg write's and the business worker's wake.
//   (Considered, not built: the store's body written as the hop thread's own
//   entry, a frame and an await fewer (about 0.5k), but the store would then
//   end the thread and hand its error back itself; the hop's signal in the
//   thread's frame, which a cancellation forwarded onto the strand just before
//   the thread ends would find freed; the hop's tracked work dropped, since
//   the caller's thread holds its spawn's work, about 0.1k.)
//   (tried, not kept: the journal's claim kept in the handler's frame as an
//   optional: 1072 bytes, still above both limits; the hop's launch alone
//   through the strand's type, its resumption through Executor: 116.61k.)
// December 2026, the receipt's way out in turns, from its job to the LAN
// socket (main cfa5f9d, release, old and new binaries alternated at load 2
// to 6, median [range]; instructions, malloc calls and mutex locks a command
// are callgrind's counts with collection on the 2000-command latency run
// alone at 1 device, floor and device side included; before: 117.93k
// instructions, 90.6 malloc calls, 105.3 locks; the way out took three
// posted turns and two entries into the order's strand):
//   A send task waiting on the write's executor is handed its send and woken
//   once the write has parked to wait for it, in place (WriteRace::park),
//   instead of by a posted turn: the deadline is armed and the write waits
//   before the send begins, as with the post. The send may end the write, and
//   the race with it, inside that wake, so the park touches nothing of the
//   race after it (a test runs every way a send ends for a new send task and
//   for one that waited; a read of the race after the wake is a use after
//   free there under the sanitizer): 117.93k -> 116.71k, 105.3 -> 101.3
//   locks.
//   A write picked with nothing queued behind it and no batch counting it
//   ends without entering the order's strand: the order leaves the write's
//   id in an atomic word as it picks it, the write's task marks it ended
//   there, and the order takes the end up (an exchange of the word) when it
//   next looks at its flight: a hand-over's take, a retirement, a pump; a
//   write still running then reports its end as any other does (tests: a
//   retirement after such an end finds no write in flight, the next job is
//   written or abandoned, and 3000 jobs handed over while two threads run
//   the writes are all written, in order): -> 116.07k, 99.3 locks.
//   A hand-over's take and its pick in one turn of the writes' strand that
//   enters the order's strand in place (the take was a turn of the order's
//   strand that posted the drain's start to the writes' strand), and a
//   retirement queues what the inbox holds before it retires: on one thread
//   a retirement asked right after a hand-over reaches the order's strand
//   before the take's turn enters it and finds its works queued (its test
//   holds); on the application's two threads a pick could already enter
//   between a hand-over and a retirement's hop before (the take's turn and
//   the drain's start run on the other thread in between), where it now
//   takes the one turn: -> 114.88k, 95.3 locks. That turn posted, and the order's
//   strand entered, through the strands' own type: -> 114.74k. A lone job
//   handed to an idle order goes into the flight as it is (the pick a fresh
//   lane makes; no lane made, queued into and dropped, no clock read):
//   -> 114.02k, 90.2 malloc calls, 94.3 locks. A picked job's onAbandon
//   dropped at the pick: -> 113.85k.
//   The way out is now one posted turn (the take's) and one entry into the
//   order's strand in place; the write's task and the send task are resumed
//   in place. Together: 117.93k -> 113.85k instructions (3.5%), 90.6 -> 90.2
//   malloc calls, 105.3 -> 94.3 locks a command at 1 device; 119.66k ->
//   115.64k, 91.6 -> 91.2 and 105.9 -> 94.9 at 16. Thirty rounds: x_p50 3.63
//   [3.36-4.39] -> 3.41 [3.07-4.17] (1 device), 3.73 [3.48-4.55] -> 3.56
//   [3.11-4.24] (16); x_p99 8.58 [7.13-10.9] -> 8.62 [6.87-10.7] and 8.95
//   [7.85-11.6] -> 8.49 [7.13-9.74]; completionToOpened_us_p50 12.2 -> 10.0
//   and 12.5 -> 10.7; road p50 36.3 -> 33.4 us and 37.4 -> 34.6 us beside a
//   floor of 9.9 us (a loaded machine: its quiet floor is 2.6 to 7 us);
//   SendMessageRoad x 3.17 [2.78-4.01] -> 3.12 [2.91-3.55] and 3.87
//   [3.32-4.69] -> 3.89 [3.40-4.73]. (Twenty rounds with the first four
//   steps: x_p50 3.52 -> 3.40 and 3.70 -> 3.57.) The program's other ratios
//   on these roads, three to ten rounds: none worse beyond its noise
//   (SealedDownlinkWrite/100 x_sealOpen 6.23 [5.65-6.72] -> 5.92 [5.47-6.33],
//   /4096 2.38 -> 2.28, /262144 0.74 -> 0.76; BroadcastPerSession per
//   session 2.44 -> 2.18, 1.75 -> 1.58, 1.66 -> 1.62 at 1, 10, 100 sessions;
//   PumpOverLanPair/100 bytes 3.04 -> 3.07, 2.96 -> 2.99, 3.77 -> 3.77 at 1,
//   16, 256 sessions, /4096 0.95 -> 0.99, 1.00 -> 1.03, 1.14 [0.90-1.35] ->
//   1.34 [0.99-1.47], /262144 0.2 or 0.5 from run to run for either binary;
//   CommandAction 2.61 -> 2.51; JournalRun 1.19 -> 1.12; PeerJournaledWrites
//   1.02 -> 1.06; ReadReply 11.35 -> 11.19; IngressRoad/100 bytes 18.2 ->
//   13.1, 18.4 -> 14.1, 20.2 -> 17.7 at 1, 16, 256 devices, 64 KiB 2.09 ->
//   1.88, 2.07 -> 1.84, 2.16 -> 1.83; SchedulerEnqueue, its code unchanged,
//   0.92M -> 0.84M, 1.48M -> 1.40M, 1.06M -> 1.02M items a second in the
//   same ten rounds as SendOrderPicks, whose short runs read 1.27M
//   [0.89M-1.49M] -> 1.02M [0.94M-1.41M], 1.19M -> 1.00M, 0.84M -> 0.95M at
//   1, 16, 256 lanes and whose half-second runs read 0.88M -> 0.96M at 1
//   lane in six rounds; its burst's writes each still report their end, with
//   the quiet word's store and compare beside: 3.49k -> 3.54k instructions a
//   write at 16 lanes, 2% more at 1 lane). bench_support not run (no support
//   code changed).
//   (tried, not kept: the picked job's onAbandon carried with the write and
//   the write's end dispatched into the order's strand through the strand's
//   own type, a burst's writes 3.49k -> 3.66k instructions each, for 0.15k a
//   command less than the kept form.)
//   Left on this stretch, a command: the hand-over 0.84k (the inbox's lock,
//   the job's move, the take's post 0.69k), the take's turn off the
//   io_context's queue and the writes' strand, the order's strand entered in
//   place (about 1.0k with the take and the pick), the downlink job's making
//   1.1k (its context block; the scheduler's charge and claim 0.4k), the
//   claim's check and its release 1.0k (the scheduler's), the leg write 1.1k
//   (the race's block, the deadline's entry 0.36k), the seal 3.6k (the
//   cipher's), the send's charge given back 0.3k (the scheduler's), the hub's
//   send 0.77k (its coroutine, which keeps the socket while it sends, misses
//   Asio's recycled blocks: a malloc and a free a command; two map lookups
//   under its lock).
// The three paragraphs above together against their start (main cfa5f9d,
// release, old and new binaries alternated, median [range]): 117.9k ->
// 111.1k instructions a command at 1 device, 119.7k -> 112.9k at 16 (130.0k
// -> 123.2k over the whole run, the program's start included); 90.6 -> 86.2
// malloc calls, 105.3 -> 94.3 mutex locks (callgrind, collection on the
// 2000-command latency run alone, floor and device side included). Twenty
// rounds at load 0.4 to 1 (floor p50 8.7 us): x_p50 3.47 [3.28-4.34] -> 3.11
// [2.87-3.75] (1 device), 3.64 [3.32-4.60] -> 3.24 [2.99-3.89] (16); x_p99
// 8.49 -> 7.62 and 8.44 -> 7.79. Forty more, the machine in its slower phase
// (floor p50 10.7 us): x_p50 3.79 [3.20-4.17] -> 3.36 [2.87-3.77] and 3.86
// [3.35-4.29] -> 3.43 [3.00-3.92]; x_p99 8.32 -> 7.61 and 8.38 -> 7.78;
// SendMessageRoad x 3.19 -> 2.96 and 3.82 -> 3.69. Beside them, three and ten
// rounds: BroadcastPerSession, SealedDownlinkWrite, SendOrderPicks,
// SchedulerEnqueue and ReadReply within their noise or better;
// PumpOverLanPair at 1 session and 100 bytes 2.85 -> 3.06 and 2.80 -> 2.97,
// with the same instructions in both binaries (8.924M -> 8.926M in its run),
// so its layout or the machine, not its work.
// Where a command's time went at the start, read from a build with a cycle
// stamp at fifteen points (median of 1,900 commands, three runs, share of
// the road's whole time): the device's encode and seal 6%, its socket to the
// hub 7%, the hub to the leg pump and on to the dispatcher 5%, the open and
// its checks 9%, admission to the routed body 16%, routing and the handler
// to the bridge 4%, the bridge, the store's hop and the host 12%, on to the
// delivery 4%, the job to its write 15%, the write, seal and leg to the
// socket 11%, the socket to the device's inbox 11%. The timings' p99 is the
// machine's: this virtual machine's timer interrupts take 8 to 20 us every
// millisecond (and some 30 us every four), so about one command in fifty
// carries one, whatever the road does.
// December 2026, the receipt's way out in its locks and moves, from its job
// to the LAN socket (main 9363538, release, old and new binaries alternated,
// median [range]; instructions, malloc calls and mutex locks a command are
// callgrind's counts with collection on the 2000-command latency run alone,
// floor and device side included; before: 111.27k instructions, 86.4 malloc
// calls, 93.3 locks at 1 device, 113.04k, 87.4 and 93.9 at 16):
//   A leg write's race takes no lock: the first outcome is the one whose
//   exchange of the race's `resumed` word found it false, and the outcome and
//   the parked write meet through a count, each side storing its own before
//   it counts itself in, the second to arrive resuming the write (in place
//   from the send's task, posted from the deadline's watch, as before); and a
//   send task parks in one section of the send tasks' lock, where it looked
//   at the list's room in one and put itself in in another (a task that
//   finds the list full is dropped there and ends, its frames unwound on a
//   later turn of its executor, as a waiting task dropped at a retirement's
//   end does): 111.27k -> 111.08k, 93.3 -> 90.3 locks. A lone job moves from
//   the inbox into the flight itself (it went into an optional, a work and
//   the flight: three moves of a job, about 42 instructions each, and their
//   destructions), a submitted job is taken by reference and moved once, into
//   the inbox, and a picked write goes from its job straight to the take's
//   turn: -> 110.84k. A send runs in the slot of the task's frame it was
//   handed over in (no move out of it, no second destruction) and takes its
//   write's leg by move: -> 110.75k. A quiet write's end is counted in the
//   flight itself (it counts towards no batch, so the count completes nothing
//   that could call back), and a count looks for a released id only when one
//   was released: -> 110.65k. A write's race is made with the task that runs
//   its send and posts through that task's executor, the write's own (a
//   waiting task is taken only when it waits there), instead of keeping a
//   copy of it: -> 110.55k. The flight made by constructors of its own, a
//   lone job's in place (Clang took the flight's implicit default constructor
//   for unusable inside the lanes' struct): -> 110.54k.
//   Together: 111.27k -> 110.54k instructions (0.7%) and 93.3 -> 90.3 locks
//   a command at 1 device, 113.04k -> 112.26k and 93.9 -> 90.9 at 16; malloc
//   calls as they were (86.4 and 87.4). Sixty rounds in three sets of
//   twenty (load 4 to 13), the last against the final binary, the others
//   against the one before its last step: road p50 18.18 -> 18.08, 18.94 ->
//   18.30 and 18.67 [17.57-20.96] -> 18.17 [17.15-19.12] us (1 device),
//   19.19 -> 19.03, 19.89 -> 19.30 and 19.68 [18.76-20.07] -> 19.02
//   [18.20-19.74] us (16); x_p50 3.35 -> 3.44, 3.41 -> 3.45 and 3.44
//   [3.29-3.76] -> 3.41 [3.25-3.56] (1), 3.53 -> 3.64, 3.56 -> 3.62 and 3.55
//   [3.40-3.72] -> 3.54 [3.38-3.68] (16): in the first two sets the ratio
//   rose because the floor, whose code neither binary changed, read 3% to 5%
//   faster in the new binary (5.38 -> 5.22 and 5.55 -> 5.30 us; 5.39 ->
//   5.32 in the last); x_p99 6.86 -> 6.96 (1) and 6.95 -> 6.96 (16), the
//   machine's. The program's other ratios on these roads, five rounds:
//   none worse beyond its noise, and those that read worse run fewer
//   instructions or the same (callgrind):
//   SendMessageRoad x 4.18 [3.96-4.27] -> 4.25 [4.14-4.32] and 4.39 -> 4.51
//   (12.08M -> 12.07M for its run at 1 device); BroadcastPerSession per
//   session 2.14 [2.12-2.96] -> 2.41 [1.89-3.10], 1.61 -> 1.69, 1.64 -> 1.63
//   at 1, 10, 100 sessions (17.43M -> 17.33M at 10); SealedDownlinkWrite/100
//   6.79 -> 6.25, /4096 2.19 -> 2.31, /262144 1.26 -> 0.83; PumpOverLanPair
//   /100 bytes 3.27 -> 2.94, 3.35 -> 3.31, 3.72 [2.67-4.56] -> 3.99
//   [3.70-4.42] at 1, 16, 256 sessions; LanHubRoundTrip/100 bytes 289k ->
//   285k, 274k -> 270k, 249k -> 251k round trips a second (no hub code
//   changed); IngressRoad/100 bytes 13.7 -> 13.7, 15.0 -> 14.7, 18.3 ->
//   17.8; CommandAction 2.14 -> 2.20; ReadReply 8.53 -> 8.55; SendOrderPicks
//   2.17M -> 2.27M, 2.13M -> 2.15M, 1.92M -> 1.96M writes a second at 1, 16,
//   256 lanes, 35.65M -> 34.75M instructions for the 10,000 writes at 16).
//   bench_support not run (no support code changed).
//   (tried, not kept: the race's block from Asio's recycled blocks, through
//   the public recycling allocator or another purpose's cache: every
//   allocation still missed, 110.75k either way (the writes' strand runs on
//   either of the two threads, a block freed on one is not found on the
//   other, and a miss frees a cached block as well); the take's turn
//   deferred instead of posted (to the handing thread's own queue: no wake
//   of the other thread, one lock of the io_context's fewer, 110.55k ->
//   110.50k and 90.3 -> 89.3 locks, road p50 18.12 -> 18.26 us in ten
//   rounds), since it leaves the write behind the rest of the handing turn
//   where the other thread may be idle.)
//   Left on this stretch, a command: the hand-over 0.68k (the inbox's lock,
//   the job's move, the take's post 0.53k); the take's turn off the
//   io_context's queue and the writes' strand and the order's strand entered
//   in place, about 0.7k beside the take and pick 0.34k; the downlink job's
//   making 1.1k (its context block, the kind of an untraced reply looked for
//   in its text 0.23k, the scheduler's charge 0.22k and claim 0.17k); the
//   claim's check 0.29k and release 0.77k (the scheduler's); the leg write
//   1.0k (the race's block, the deadline's entry 0.34k with the previous
//   race's free); the seal 3.6k (the cipher's); the send's charge given back
//   0.31k (the scheduler's); the hub's send 0.65k (its coroutine, which keeps
//   the socket while it sends; the socket's own frame beneath it misses the
//   thread's recycled blocks, a malloc and a free a command; two map lookups
//   under its lock). The hub's frame could go only if a leg's send could
//   keep what it sends through alive (the leg's interface, outside this
//   stretch).
// December 2026, the command's way in again, from the opened frame to the
// routed body (main 9363538, release, old and new binaries alternated,
// median [range]; instructions, malloc calls and mutex locks a command are
// callgrind's counts with collection on the 2000-command latency run alone,
// floor and device side included; before: 111.27k instructions, 86.4 malloc
// calls, 93.3 locks at 1 device, 113.06k, 87.4 and 93.9 at 16):
//   The scheduler asks for the expiry's earliest due only where something
//   timed may have come first: not for an ingress item its pass takes as
//   its first (never queued, never timed), not for a business record
//   enqueued inside the scheduler's own ingress pass when that enqueue
//   claimed the business pass (the pass runs at the ingress pass's end in
//   the same turn and asks in its closing section, or at once if it throws;
//   a test holds that such a record, queued behind the one slot or started
//   in the pass, meets a deadline earlier than anything timed before it); a
//   new watch goes in without a second lookup; the frame reader's space
//   skip ends at one compare on a byte above the space: 111.27k -> 111.06k.
//   The keys that running business records hold sit in a short list
//   searched in place (at most one a slot; a key let go leaves its entry and
//   its text's room to the next key, so holding allocates nothing), where a
//   hashed map hashed each 40-byte key it took in (the hold 0.27k, its
//   release 0.14k; a test lets keys go and takes them again while others
//   are held); a finished body's section asks for the expiry no more (it
//   only takes timed things away, and an installed task that wakes early
//   stays current): -> 110.70k.
//   The reader scans a string's plain runs sixteen bytes at a time where
//   the text has them (SSE2; eight, then one, after that) and takes a
//   member's colon and comma where they stand before looking for space (its
//   offset test now runs plain runs across two sixteen-byte blocks, and
//   spaced objects and command texts are read against the general parser):
//   the command reader 2.04k -> 1.83k, -> 110.49k. A business worker runs
//   a handed record in the slot it was handed in, turning the hand-in to its
//   other slot, where it was moved out into the worker's frame; the slot is
//   emptied before the worker looks for its next body (a test: one worker's
//   five bodies in a row each run once with their own record, and none
//   outlives its body): -> 110.26k. A released queued reply asks for the
//   expiry no more either (it only takes a watch away), and the
//   invalid-work, pass-mark and fault-marker sets, empty on the common road,
//   are not hashed while empty: -> 110.07k. Together 111.27k -> 110.07k at 1 device, 113.06k -> 111.78k
//   at 16; malloc calls (86.4, 87.4) and locks (93.3, 93.9) as they were:
//   what went is lookups, moves and asks inside the same sections.
//   Forty rounds against the start (two sets of twenty, load 4.5): x_p50
//   3.50 [3.34-3.90] -> 3.39 [3.24-4.26] and 3.44 [3.36-3.58] -> 3.32
//   [3.22-3.94] at 1 device, 3.59 [3.20-3.92] -> 3.53 [3.36-3.76] and 3.57
//   [3.27-3.72] -> 3.47 [3.36-4.00] at 16; x_p99 7.61 -> 7.42 and 7.42 ->
//   7.19 (1), 7.33 -> 7.40 and 7.45 -> 7.32 (16); the road's us_p50 18.9 ->
//   17.8 and 18.6 -> 17.9 us (1), 19.8 -> 18.6 and 19.6 -> 18.8 us (16),
//   beside a floor of 5.3 to 5.5 us in both binaries: more than the 1.1% of
//   the instructions would give (the sections left are shorter, and fewer
//   lines of the hashed maps are touched), but within this machine's runs.
//   Each step against the one before, twenty rounds: x_p50 3.39 -> 3.42,
//   3.50 -> 3.44, 3.40 -> 3.40, 3.33 -> 3.38, 3.35 -> 3.36 at 1 device and
//   3.55 -> 3.59, 3.62 -> 3.59, 3.55 -> 3.53, 3.46 -> 3.49, 3.50 -> 3.46 at
//   16, the road's us_p50 down in four of the five at either (by 0.05 to
//   0.27 us): a step's 0.2% is far under this noise. The program's other
//   ratios on the touched code, five rounds: IngressRoad x_sealOpen 14.3 ->
//   13.5, 15.1 -> 14.2, 18.2 -> 16.7 at 1, 16, 256 devices and 100 bytes,
//   1.59 -> 1.37, 1.62 -> 1.36, 1.71 -> 1.42 at 64 KiB, 1.30 -> 1.07 and
//   1.33 -> 1.09 at 256 KiB (its frames' long strings, scanned sixteen bytes
//   at a time); SchedulerEnqueue 1.62M -> 1.72M, 2.30M -> 2.30M, 2.06M ->
//   2.01M items a second at 100, 1000, 10000; SchedulerThroughput 392k ->
//   408k and 368k -> 370k; SendMessageRoad x 4.10 -> 4.12 and 4.55 -> 4.44;
//   HelloToAck 1.56 -> 1.56; CommandAction 2.22 [2.18-2.48] -> 2.29
//   [2.12-2.44] in ten rounds with 30.52M -> 30.51M instructions for its
//   run (callgrind): its noise. bench_support not run (no support code
//   changed).
//   (Considered, not built: the ingress pass's closing section and the
//   business pass's first one as one (a lock and a lookup less, about 0.1k;
//   the drain handler runs between them and may enqueue anew); the command
//   read straight into its shared block (a block made before the text is
//   known to be a command: a malloc and a free for every other frame); a
//   session's byte account kept at zero rather than taken out (its entry is
//   made and taken out twice a command, about 0.25k), which would keep one
//   for every connection ever seen.)
//   Left on this stretch, a command: the business worker's wake (a post
//   through its strand and the strand's invoker, 0.5k here and its turn;
//   kept, a body starts on its worker's own turn); the running body's entry
//   and the watch, made in the pass and taken out at the body's end (0.22k
//   and 0.27k, 0.25k and the watch's lookups at each claim and reply); the
//   record's move into the queue and out of it (0.22k and 0.24k) and its
//   destruction (0.15k); the command reader 1.8k and its four strings'
//   moves into the command (0.12k); the admission key's heap block 0.32k
//   ("cmd:" and the connection's id, the same text for every command of a
//   connection, made in engine_queries); the ingress enqueue's own 0.4k
//   (the pass mark, the handler's hold, the clock); the byte accounts'
//   charges and releases (0.43k and 0.43k, the session's entry made and
//   taken out twice a command); routing's coroutine and its context 1.3k
//   (the session check under the state lock 0.39k, the command moved into
//   the handed request 0.14k); the replay window 0.6k; the expiry's earliest
//   due asked twice (0.2k).
// December 2026, the command's body from the routed request to the
// receipt's job once more (main 9363538, release, old and new binaries
// alternated, median [range]; instructions, malloc calls and mutex locks a
// command are callgrind's counts with collection on the 2000-command latency
// run alone at 1 device, floor and device side included; before: 111.27k
// instructions, 86.4 malloc calls, 93.3 locks):
//   The closure that carries the hop's thread onto the store's strand holds
//   the thread, the cancellation state and a pointer to the forwarding's
//   block (the strand and the signal are there, and the thread's own return
//   keeps the block alive while the closure holds the thread) instead of a
//   copy of the strand and the signal's slot: 111.27k -> 111.13k, and
//   ActorCallRoundTrip 8.62M -> 8.48M instructions for its 1000 calls. The
//   store's submit with a sink takes the command by rvalue reference (its
//   task takes it before submit returns): one move of the command fewer, ->
//   110.96k. The completion record a thread keeps writes its three fixed
//   texts once and names the keys its fields hold by which of the three
//   optional ones were present (no key compared), -> 110.67k; its connID
//   field keeps a connection's short id while the same connection completes
//   again with the same keys (no id formatted; the completion test adds the
//   same keys from another connection, and that one again without a corr,
//   whose short id then stands for it), -> 110.37k; the command's service and
//   outcome texts made without measuring them and the delivery's empty
//   outcome without a literal, -> 110.35k; the kept fields take a text only
//   where it differs (a service's name and outcome mostly repeat), ->
//   110.29k. Malloc calls and locks as they were.
//   Together: 111.27k -> 110.29k instructions a command at 1 device, 113.05k
//   -> 112.34k at 16 (the connections alternate there, so the short id is
//   formatted more often); 86.4 and 87.4 malloc calls, 93.3 and 93.9 mutex
//   locks a command as they were. Forty rounds at load 6 to 7 (floor p50
//   5.3 to 5.5 us): x_p50 3.44 [3.26-3.60] -> 3.39 [2.71-3.56] (1 device),
//   3.55 [3.42-3.71] -> 3.53 [2.86-3.77] (16); x_p99 6.89 -> 6.78 and 6.97
//   -> 6.88; road p50 18.7 -> 17.8 and 19.6 -> 18.9 us: within this
//   machine's noise for 0.9% of the instructions (forty rounds before the
//   last step read 3.46 -> 3.39 and 3.59 -> 3.53; thirty and forty of the
//   first step alone 3.41 -> 3.38 and 3.41 -> 3.41). The program's other
//   ratios on these roads, five to twenty rounds, within their noise:
//   SendMessageRoad x 3.66 -> 3.61 and 4.38 -> 4.29 (twenty rounds, 3.88 ->
//   3.90 and 4.36 -> 4.40 in twenty before the last step),
//   CommandAction 1.87 -> 1.89, JournalRun 1.08 -> 1.08, IngressRoad/100
//   bytes 14.6 -> 14.8 and 17.7 -> 17.4 at 1 and 256 devices,
//   BroadcastPerSession per session 2.13 -> 2.14, 1.50 -> 1.52, 1.61 ->
//   1.64, SealedDownlinkWrite/100 6.64 -> 6.67, /4096 2.13 -> 2.17,
//   PumpOverLanPair, SchedulerEnqueue and SchedulerThroughput within their
//   ranges. bench_support, five rounds: ActorCallRoundTrip 466 [454-484] ->
//   410 [406-419] us; ActorCallFromItsStrand 68.4 -> 69.7 us with the same
//   instructions (115.88M for its run in both); StreamPingPong read 231 ->
//   310 ns in one set and 286 -> 248 ns in another, 239 -> 244 ns in a third
//   beside the start rebuilt, the machine's phases (no stream code changed,
//   no more instructions an iteration).
//   (tried, not kept: the forwarding's block from Asio's recycled blocks
//   instead of the heap: 110.67k -> 110.68k, its malloc only moved to another
//   block that then missed the cache.)
//   Left on this stretch, a command: the hop (about 2.8k: the caller's frame
//   of 576 bytes and the thread's of 384, each from memalign, the signal's
//   block, the tracked work, the strand's operations there and back, the
//   later turn after a body that ended in place); every coroutine frame on
//   this stretch misses Asio's two cached blocks (the handler's 960 bytes,
//   the store's send 624, the hop's 576 and 384, the host's 576: the cached
//   blocks are taken by smaller frames first, so each is a memalign and a
//   free, 0.15k to 0.25k); the store's send 1.6k with the host (the control
//   check 0.29k and the receipt book's write 0.33k, two canonical compares
//   of about 0.12k each for ASCII keys); the command moved four times on its
//   way to the host (0.15k to 0.2k each with its variant's visit: the
//   bridge's by-value handle, the store's task's parameter and frame, the
//   host's parameter); the receipt's encoding 0.92k; the delivery 3.3k (the
//   response send and its downlink job 2.1k, the completion record 0.64k,
//   its conversion 0.24k); the handler's own code 0.53k and its start 0.33k.
//   Elsewhere on the way: the canonical compare of two ASCII keys scans each
//   for a high bit before it compares them (support/text.cpp), the short id
//   is cut from the id's whole 36-character text (ingress_internal.cpp), the
//   bridge's handle takes the command by value (host_bridging.h).
// December 2026, the hub's way out to the device socket and its delivery in
// (main 9363538, release, old and new binaries alternated, median [range];
// instructions, malloc calls and mutex locks a command are callgrind's counts
// with collection on the 2000-command latency run alone, floor and device
// side included):
//   A LAN socket's send keeps the socket alive from the call until it ends
//   (both sockets start their coroutine with a reference to themselves), so
//   the hub's engine send no longer awaits the socket's send in a coroutine
//   of its own: it looks the route up once under its lock (a route holds its
//   socket; every routed socket is attached, so the second lookup in the
//   attached sockets found what the route already named) and returns the
//   socket's task. The frame it made missed the thread's recycled blocks, a
//   malloc and a free a command. A received frame goes into the current
//   generation's stream under the lock without a copy of the generation's
//   pointer (the stream keeps itself for the hand-off). 111.25k -> 110.89k
//   instructions and 86.4 -> 85.4 malloc calls a command at 1 device, 113.07k
//   -> 112.64k and 87.4 -> 86.4 at 16; mutex locks 93.3 and 93.9 as before.
//   Ten rounds at load 8 to 10 (floor p50 5.3 to 5.5 us): x_p50 3.41
//   [3.27-3.54] -> 3.33 [3.27-3.53] (1 device), 3.56 [3.41-3.69] -> 3.45
//   [3.37-3.68] (16); x_p99 6.62 -> 6.55 and 6.83 -> 6.55 (ten earlier rounds
//   of the first step alone: 3.41 -> 3.44 and 3.54 -> 3.50): 0.3% of the
//   instructions is within this noise. Beside them, five rounds of the first
//   step: none worse beyond its noise (PumpOverLanPair/100 bytes x_sealOpen 3.46 -> 3.58, 3.81 -> 3.83,
//   4.24 -> 4.24 at 1, 16, 256 sessions, /4096 1.00 -> 1.01, 1.05 -> 1.06,
//   1.15 -> 1.19; IngressRoad/100 bytes 13.7 -> 13.2, 14.5 -> 13.9, 17.4 ->
//   16.7 at 1, 16, 256 devices; LanHubRoundTrip/100 bytes 292k -> 296k, 277k
//   -> 285k, 258k -> 265k round trips a second; SendMessageRoad x 3.67 ->
//   3.59 and 4.40 -> 4.30). bench_support not run (no support code changed).
//   (Considered, not built: the stream wait's cancellation handler holding
//   the stream by a plain pointer in place of a weak one; the handler stays
//   in the consumer's slot until the consumer resumes, and a stream whose
//   owners are all gone meanwhile would be reached freed.)
//   Left on this stretch, a command: the two stream hand-offs (0.74k each,
//   as before); the leg reader's and the dispatcher's parked waits, whose
//   initiating coroutine frames (a whole frame in their result) miss the
//   thread's two recycled blocks, 0.19k each on allocation where the hub's
//   socket wait, which hits, takes 0.06k (over the road 23 aligned
//   allocations a command miss that two-slot cache, Asio's
//   BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE); the stream waits'
//   cancellation handlers (about 0.1k a wait); the hub pump's locked
//   delivery (0.45k: the attached check, the route's lookup 0.08k, the
//   yield 0.17k); the socket's own send coroutine.

// The four paragraphs above together against their start (main 9363538,
// release, old and new binaries alternated at load 5 to 7, median [range]):
// 111.25k -> 107.93k instructions a command at 1 device, 113.06k -> 110.00k
// at 16; 86.4 -> 85.4 and 87.4 -> 86.4 malloc calls, 93.3 -> 90.3 and 93.9
// -> 90.9 mutex locks (callgrind, collection on the 2000-command latency run
// alone, floor and device side included). Twenty rounds: x_p50 3.45
// [3.32-3.57] -> 3.19 [3.07-3.29] (1 device), 3.55 [3.45-3.63] -> 3.35
// [3.19-3.56] (16); x_p99 6.56 -> 6.35 and 6.54 -> 6.42; road p50 18.7 ->
// 16.8 us and 19.5 -> 17.9 us beside a floor of 5.3 to 5.5 us. Five rounds
// beside them: SendMessageRoad x 4.12 -> 3.81 and 4.47 -> 4.16; IngressRoad
// at 100 bytes 14.1 -> 12.9, 15.2 -> 13.7, 17.4 -> 16.6 at 1, 16, 256
// devices, at 64 KiB 1.55 -> 1.33 (the reader's sixteen-byte runs);
// LanHubRoundTrip 286k -> 302k frames a second at 1 session and 100 bytes;
// BroadcastPerSession, PumpOverLanPair, SealedDownlinkWrite, SchedulerEnqueue
// and SchedulerThroughput within their noise (SealedDownlinkWrite at 256 KiB
// reads 0.74 or 2.1 by the machine's phase, in either binary alike).
// Tried, not kept: the whole Release build optimized at link time (GCC's
// -flto=auto at -O3, linked by the default linker since lld cannot load
// GCC's plugin). The road ran about a tenth faster (p50 18.4 -> 16.4 us, six
// rounds) for 1.1% fewer instructions (its code laid out and called
// differently, not less work), but other programs' benchmarks got slower
// beyond their noise (bench_observability_log's LoggerFilteredOut 16.9M ->
// 12.4M calls a second, five rounds; bench_store_snapshot_merge's
// OlderHistoryPage/10000 405k -> 363k and TimelineHeadWarmCode/50000 282k ->
// 263k a second, three rounds), and a whole Release build took 8,544
// CPU-seconds against about 3,700, most of them linking the test programs.
// At -O2 with link-time optimization the road was slower than at -O3
// without it.
// Tried, not kept: this program built with GCC's profile feedback
// (-fprofile-generate, one run of the whole program at a twentieth of its
// time, then -fprofile-use -fprofile-partial-training; main f4da0489, eight
// rounds alternated with the plain Release build at load 2 to 7). The road
// ran faster, p50 16.8 -> 15.3 us at 1 device and 17.9 -> 16.2 us at 16,
// but its floor more so, 5.20 -> 4.06 and 5.31 -> 4.17 us (the floor's JSON
// parse and write are this project's code, and the profile lays their loops
// out better than the road's hundreds of short functions): x_p50 3.26 ->
// 3.69 and 3.41 -> 3.87, x_p99 6.99 -> 8.11 and 7.09 -> 8.03. The floor's
// parse here is the general document parser (about 19.4k of its 36.5k
// instructions), which the road itself never runs: it reads a command's
// frame with its own reader.
// December 2026, the command's way in once more, from the opened frame to the
// routed body (main f1bb188, release, old and new binaries alternated, median
// [range]; instructions, malloc calls and mutex locks a command are
// callgrind's counts with collection on the 2000-command latency run alone,
// floor and device side included; before: 107.98k instructions, 85.4 malloc
// calls, 90.3 locks at 1 device, 110.02k, 86.4 and 90.9 at 16):
//   A data frame's charge moves from the sealed payload to the plaintext in
//   one step of the scheduler's account (Locked::moveCharge: the release's
//   clamps at zero, then the charge on what is left, with the same fault),
//   the session's entry found once and kept where it was taken out and made
//   again (a test holds the move to the release and the charge one after the
//   other over a table of balances, counts, budgets and markers, the faults
//   read back byte by byte after it): 107.98k -> 107.84k. The frame reader
//   looks for space only where a byte of it stands (the position written
//   back after a run) and takes a member's comma or closing brace where it
//   stands after the value, the failed brace test and its space skip gone
//   (the reader's table against the general parser gains the texts after a
//   value: the separator there, after space, missing, a stray byte, a NUL):
//   the command reader 1.79k -> 1.51k, -> 107.60k. A command's admission key
//   ("cmd:" and the connection's id) is kept for the last connection on each
//   thread rather than formatted again (a test takes the keys of connections
//   in turn, and one on another thread): the key 0.32k -> 0.12k, -> 107.39k.
//   The message id moved straight into the command (a conditional
//   expression moved it into a temporary first) and the admitted item moved
//   into the work's block once (it went through a by-value parameter):
//   -> 107.31k. Together 107.98k -> 107.31k at 1 device, 110.02k -> 109.52k
//   at 16 (its commands take turns, so the key is formatted there as
//   before); malloc calls (85.4, 86.4) and locks (90.3, 90.9) as they were.
//   Two sets of twenty rounds at load 2 to 5.5 (floor p50 5.1 to 5.3 us):
//   x_p50 3.24 [3.06-3.34] -> 3.21 [3.05-3.50] and 3.23 [3.11-3.34] -> 3.21
//   [3.06-3.30] (1 device), 3.41 [3.25-3.50] -> 3.35 [3.23-3.47] and 3.39
//   [3.27-3.54] -> 3.38 [3.22-3.48] (16); x_p99 6.78 -> 6.64 and 6.77 ->
//   6.74, 6.80 -> 6.60 and 6.71 -> 6.67; the road's us_p50 16.77 -> 16.59
//   and 16.78 -> 16.43 us (1), 17.87 -> 17.57 and 17.91 -> 17.49 us (16);
//   twenty of the first three steps: x_p50 3.19 -> 3.12 and 3.35 -> 3.30,
//   us_p50 16.92 -> 16.50 and 17.92 -> 17.59. 0.6% of the instructions:
//   within this noise, the road's time down in every set. The program's
//   other ratios on the touched code, five rounds against the first three
//   steps: IngressRoad/100 bytes 12.85 -> 12.35, 13.60 -> 13.26, 16.07 ->
//   16.30 at 1, 16, 256 devices, 64 KiB 1.31 -> 1.32, 1.35 -> 1.33, 1.41 ->
//   1.41; PumpOverLanPair/100 bytes 3.45 -> 3.42, 3.76 -> 3.68, 4.21 ->
//   4.11 at 1, 16, 256 sessions, /4096 1.00 -> 1.00, 1.04 -> 1.04, 1.13 ->
//   1.14; SealedDownlinkWrite/100 6.37 -> 6.41, /4096 2.07 -> 2.06;
//   BroadcastPerSession per session 2.07 -> 2.06, 1.47 -> 1.46, 1.66 ->
//   1.67; SchedulerEnqueue 1.68M -> 1.66M, 2.27M -> 2.27M, 2.10M -> 2.13M
//   items a second at 100, 1000, 10000; SchedulerThroughput 408k -> 406k
//   and 390k -> 386k; CommandAction 2.21 -> 2.19 (at 256 KiB
//   PumpOverLanPair and SealedDownlinkWrite read 0.2 or 0.7 and 0.74 or 2.1
//   by the machine's phase, in either binary). Against the last step, five
//   rounds: IngressRoad/100 bytes 13.46 -> 13.55, 13.99 -> 14.31, 16.40 ->
//   16.63 with its run's instructions 61.21M -> 60.64M at 1 device
//   (callgrind), CommandAction 2.31 -> 2.23; SendMessageRoad, ten rounds,
//   3.63 -> 3.56 and 4.13 -> 4.01. bench_support not run (no support code
//   changed).
//   (Considered, not built: the decoded command's block and the admitted
//   work's as one (the reader's block holding the work, which the expiries
//   keep: the run's move of the command out would then need a mark of its
//   own instead of the last reference); routing's three layers of by-value
//   parameters (the admitted run, routeDecrypted, routeCommand's frame,
//   0.43k together) read from the admitted item by reference, alive while
//   its body runs but not for routing's other callers.)
//   Left on this stretch, a command: the command reader 1.92k (its fields
//   1.51k, of which the strings' runs and appends 0.54k; the four strings'
//   moves into the command 0.15k); the replay window 0.31k (and 0.30k more
//   here from the first frame's key digest, OpenSSL's first SHA-256, once
//   in the run); the session looked up four times in the state's ordered
//   map (0.35k: classification, sequence, admission, routing, each in its
//   own section); the byte accounts' raw charge 0.29k, the move 0.14k and
//   the release at the body's end; the admission key's heap block (its
//   malloc 0.05k and its free with the record, 0.18k the record's
//   destruction; formatted again where connections take turns, 0.16k in
//   support's Uuid::chars); the business pass 2.0k (the worker's wake 0.5k,
//   kept; the watch 0.25k; the running entry 0.24k; the record's take
//   0.24k and push 0.22k); the ingress enqueue and pass 0.4k and 0.3k; the
//   admission 0.95k; routing 1.88k (its parameter layers 0.43k, the live
//   context 0.39k, the handler table's serve 0.6k); the reply's watch
//   release 0.61k (0.24k of it the work's block let go).
// December 2026, the handler's receipt and its delivery to the downlink job
// (main f1bb1883, release, old and new binaries alternated, median [range];
// instructions, malloc calls and mutex locks a command are callgrind's counts
// with collection on the 2000-command latency run alone, floor and device
// side included):
//   The delivery writes its completion record from its own texts: no
//   completion is made and moved between (the service, outcome, eco and
//   correlation each moved twice), a field's text is compared in place and
//   taken only when it differs, and the source's milliseconds are formatted
//   on the stack. The reply's job is made from its parts without the response
//   send moving them once more on the way. 107.98k -> 107.60k.
//   The downlink job is made in place, its two callbacks straight into their
//   members, its context made with its engine; an untraced reply's window is
//   searched for the trace key with one comparison of the key's eight bytes
//   at each 'k', and no kind is looked for once the first of the list is
//   found. 107.60k -> 107.46k. The receipt looks its ecosystem's and state's
//   raw values up once each (they were looked up again to be written):
//   107.46k -> 107.35k. The job's run gives its queued-result claim back
//   through the engine it holds, not by locking the engine's weak pointer
//   again: 107.35k -> 107.31k.
//   Together: 107.98k -> 107.31k instructions a command at 1 device, 110.03k
//   -> 109.30k at 16; malloc calls 85.4 and 86.4 and mutex locks 90.3 and
//   90.9 as before. Twenty rounds at load 4 to 5 (floor p50 5.2 to 5.3 us):
//   x_p50 3.22 [3.13-3.39] -> 3.28 [3.20-3.52] (1 device), 3.37 [3.27-3.56]
//   -> 3.43 [3.30-3.69] (16); x_p99 6.57 -> 7.14 and 6.55 -> 6.86; road p50
//   16.8 -> 17.0 us and 17.8 -> 18.1 us; twenty rounds of the first three
//   steps: x_p50 3.22 -> 3.22 and 3.36 -> 3.38. The time does not follow
//   0.6% of the instructions here: the start's own binary with one function
//   added that nothing calls (its road's instructions the same, 107.97k)
//   read 3.20 -> 3.28 and 16.8 -> 17.4 us beside it in twelve rounds, the
//   new one 3.33 and 17.0 us: the code's layout moves the road's time by
//   more than this change. Beside them, five rounds: PumpOverLanPair/100
//   bytes x_sealOpen 3.55 -> 3.43, 3.79 -> 3.68, 4.14 -> 4.08 at 1, 16, 256
//   sessions, /4096 1.00 -> 0.99, 1.04 -> 1.06, 1.13 -> 1.13;
//   SealedDownlinkWrite/100 6.45 -> 6.35, /4096 2.11 -> 2.08 (/262144 0.72
//   -> 1.33 [0.73-1.92], the machine's phases as before); BroadcastPerSession
//   per session 2.07 -> 2.07, 1.47 -> 1.45, 1.67 -> 1.63; CommandAction 2.23
//   -> 2.22; SendMessageRoad x 3.94 -> 4.04 and 4.26 -> 4.28;
//   SchedulerEnqueue and SchedulerThroughput within their ranges; ten
//   rounds: ReadReply 8.72 -> 8.72, JournalRun 1.18 -> 1.21,
//   EngineBroadcast_Ratio 1.61 -> 1.62, 1.26 -> 1.26, 1.07 -> 1.07.
//   IngressRoad/100 bytes read 13.0 -> 14.0, 13.6 -> 14.5, 15.7 -> 16.9 at
//   1, 16, 256 devices (eight rounds; the unused-function binary 13.6, 14.1,
//   16.2) with fewer instructions for its run (61.19M -> 61.03M) and fewer
//   simulated instruction and data cache misses and mispredicted branches
//   (callgrind's cache and branch simulation): no more work, the layout's
//   luck as far as this machine can tell. bench_support not run (no support
//   code changed).
//   (tried, not kept: the completion record's fresh record for a completion
//   written from inside a sink made in a branch of its own instead of an
//   optional beside the kept one: 107.31k -> 107.31k, eight more.)
//   Left on this stretch, a command: the handler 5.8k in all (its own code
//   0.5k, its start 0.33k); the receipt's encoding 0.83k (its date 0.34k in
//   support/date.cpp, its text copied from the stack into its bytes); the
//   delivery 2.6k: the response send 1.9k (the job's making 0.92k, of which
//   the trace key's search 0.16k and the scheduler's retain 0.15k and charge
//   0.22k under a lock each; the send order's submit 0.68k; the reply's
//   generation 0.14k) and the completion record 0.55k (the engine's clock
//   0.08k, four text compares 0.06k); the job's run: the scheduler's claim
//   of the result 0.27k and its release 0.61k (the live watch's node given
//   back 0.36k, its due index 0.09k), the sequence's reservation 0.22k (the
//   session's lookup and its key copied), the seal 3.6k. Elsewhere on the
//   way: the admission's command key formats the connection's whole
//   36-character text (0.16k, engine_queries.cpp).
// December 2026, the store's hop and the store's send (main f1bb1883,
// release, old and new binaries alternated, median [range]; instructions,
// malloc calls and mutex locks a command are callgrind's counts with
// collection on the 2000-command latency run alone, floor and device side
// included; before: 107.97k instructions, 85.4 malloc calls, 90.3 locks at 1
// device, 110.06k, 86.4 and 90.9 at 16):
//   A canonical compare or equality of two texts is settled at the first
//   byte where they differ when that byte is ASCII in both (or one text ends
//   there) and ASCII or the text's end follows it: an ASCII character never
//   composes with what precedes it nor reorders past it, and it ends any
//   invalid sequence before it, so what comes before normalizes alike in
//   both and the character stands alone in its NFC form; any other pair is
//   normalized as before, out of line (a test compares every pair of a table
//   of texts, with non-ASCII, combining-mark, jamo, invalid and truncated
//   UTF-8 cases on either side of an eight-byte block, against their NFC
//   forms). The store's key compares (the control's lookup and the receipt
//   book's write, four a command, keys of two to six bytes) 118 -> 63
//   instructions each: 107.97k -> 107.76k. The hop's start is a function
//   and its caller's context (a value call's body and its result in one
//   struct of the caller's frame) in place of a std::function moved three
//   times, what the body's thread holds of its caller is handed to the
//   thread by reference (one move and one destruction of it fewer) with the
//   signal moved in, and the caller's work is held through the strand's own
//   type (no preference through the executor's table): -> 107.52k.
//   Together: 107.97k -> 107.52k instructions a command at 1 device, 110.06k
//   -> 109.61k at 16; malloc calls (85.4, 86.4) and locks (90.3, 90.9) as
//   they were. Thirty rounds in three sets of ten at load 1 to 4: the road's
//   us_p50 16.86 -> 16.49, 17.01 -> 16.61 and 16.98 [16.34-17.25] -> 16.56
//   [16.01-17.37] us (1 device), 18.02 -> 17.47, 18.02 -> 17.62 and 18.05
//   [17.64-18.42] -> 17.66 [17.05-18.34] us (16), but the floor, whose code
//   neither binary changed, read 4% faster in the new binary (5.34 -> 5.03,
//   5.26 -> 5.05, 5.27 [5.12-5.37] -> 5.07 [4.92-5.20] us at 1 device), so
//   x_p50 3.20 -> 3.29, 3.25 -> 3.26 and 3.22 [3.07-3.25] -> 3.27
//   [3.21-3.41] (1), 3.40 -> 3.42, 3.41 -> 3.44 and 3.37 [3.27-3.43] -> 3.43
//   [3.35-3.56] (16); x_p99 6.56 -> 6.68 and 6.60 -> 6.74 in the last set,
//   the machine's. The first step alone, twenty rounds: road us_p50 16.56 ->
//   17.09 and 17.06 -> 17.03 (1), 17.84 -> 18.25 and 18.04 -> 18.06 (16),
//   floor 5.26 -> 5.18 and 5.33 -> 5.14: 0.2% of the instructions is under
//   this noise. The program's other ratios on the touched code, five
//   rounds, none worse beyond its noise, and those that read worse run the
//   same instructions or fewer (callgrind): IngressRoad/100 bytes
//   x_sealOpen 12.8 -> 13.1, 13.6 -> 14.0, 15.9 -> 16.4 at 1, 16, 256
//   devices (61.21M -> 61.21M for its run at 1); CommandAction 4.05 -> 4.30
//   ms (30.52M -> 30.51M); SendMessageRoad 39.1 -> 37.1 and 43.0 -> 43.1 us
//   (12.01M -> 12.00M at 1 device); BroadcastPerSession x_sealOpen 2.07 ->
//   2.08, 14.6 -> 14.5, 165.8 -> 164.9; PumpOverLanPair/100 bytes 3.41 ->
//   3.29, 3.64 -> 3.67, 4.02 -> 4.06; SchedulerEnqueue 1.67M -> 1.67M, 2.27M
//   -> 2.26M, 2.07M -> 2.08M items a second; SchedulerThroughput 408k ->
//   407k and 401k -> 395k (its instructions vary by a few tenths of a
//   percent from run to run with its random ids, 10.64M and 10.67M in two
//   binaries that differ in no code it runs). bench_support, five rounds:
//   ActorCallRoundTrip 381 -> 356 us, ActorCallFromItsStrand 69.4 -> 70.1
//   us, StreamPingPong 295 -> 257 ns; canonicalEqualsAscii 11.5 -> 5.3, 45.7
//   -> 17.6, 538 -> 171 ns at 16, 256, 4096 bytes, LatinNfc 70.4 -> 6.3,
//   531 -> 16.8, 7569 -> 173, HangulNfc 113 -> 6.3, 951 -> 16.3, 13832 ->
//   172 (their texts differ in an ASCII last byte), Decomposed 415 -> 404,
//   3205 -> 3245, 48009 -> 48989 (normalized in both binaries), HashNfc 57
//   -> 64 and 502 -> 511 (no hash code changed).
//   (tried, not kept: the common prefix of two keys sixteen bytes at a time
//   (SSE2) before eight: 107.52k -> 107.58k, for keys of two to six bytes; a
//   call asking its executor to compare with the strand only when the
//   calling thread runs inside one of the strand's turns (a coroutine runs
//   only inside turns of its own executor): 107.52k -> 107.47k, but each
//   call from the strand itself pays the question before the compare,
//   ActorCallFromItsStrand 69.3 [68.3-73.0] -> 71.6 [70.3-76.5] us, and the
//   road's x_p50 3.257 -> 3.261 and 3.417 -> 3.416 in twelve rounds. Its
//   test stays: a call from the strand, with a value and without one, over
//   either kind of base, resumes its caller in the same turn, before what
//   was queued; no other test told a call from the strand from a hop onto
//   it.)
//   Left on this stretch, a command: the hop itself about 2.5k (1.16k of it
//   in its own functions: the caller's frame of 576 bytes and the thread's
//   of 384, each a memalign and a free; the forwarding's block, a malloc
//   whose free with the caller's slot handler at the completion is 0.19k;
//   the two cancellation handlers' memory 0.1k; the tracked work; the
//   strand's operation there; the later turn after a body that ended in
//   place, kept); the store's send 1.5k with the host (the control check
//   0.17k, the receipt book's write 0.26k, the command's id 0.09k, the
//   host's task's value taken out with its frame's end 0.25k); the command
//   moved four times, about 0.1k each with its variant's visit: the
//   bridge's by-value handle (an interface whose overrides include fixtures
//   outside this stretch), the store's task's parameter and its frame (a
//   coroutine copies its parameters into its frame, and the one it could
//   refer to instead is the handle's by-value parameter, gone when the
//   handle returns), the host's parameter (domain's CommandSink::send).
//
// The small costs outside the stretches. A receipt's date is written two
// digits at a time from a table of "00" to "99" (the text byte for byte what
// it was: a table of every field at its width, with padded and carried
// digits and years of one to four digits, checks it), and its calendar
// arithmetic is inlined into the formatter: the date 0.35k -> 0.23k,
// 106.18k -> 106.06k. The support unit sits at the compiler's
// inline-unit-growth limit: the table alone made the unit smaller and so cost
// the json writer the inlining of a string's push_back (+0.3k, the road
// 106.41k with the date cheaper); the inlined arithmetic gives that budget
// back, and any later change to that unit may move it again. Ids are ordered
// as two big-endian words instead of byte by byte (the same order: a test
// compares it with the texts' order on edge values, sign, word order and
// halves), so no map keyed by an id calls memcmp a comparison: -> 105.70k
// (the session map's six lookups a command 81 -> 33 instructions each with
// their memcmp calls, the other id maps' lookups with theirs). Together: 106.18k ->
// 105.70k instructions a command at 1 device, 108.41k -> 107.31k at 16
// (sixteen sessions, more comparisons a lookup); malloc calls (85.4, 86.4)
// and locks (90.3, 90.9) as they were. Ten rounds, three binaries: x_p50
// 3.141 [2.973-3.196] -> 3.147 [3.025-3.187] -> 3.093 [3.059-3.270] (1
// device), 3.276 [3.170-3.357] -> 3.302 [3.199-3.347] -> 3.235
// [3.155-3.390] (16); us_p50 15.91 [15.71-25.59] -> 15.84 [15.38-16.31] ->
// 15.62 [15.08-16.24] (1), 16.79 -> 16.64 -> 16.45 (16); x_p99 6.28 -> 6.25
// -> 6.56 and 6.23 -> 6.44 -> 6.52, within the machine's noise at 0.5% of
// the instructions. The program's other ratios on the touched code, five
// rounds, cpu time: IngressRoad 100 bytes 9.78 -> 9.40, 10.53 -> 9.96, 12.78
// -> 11.85 us at 1, 16, 256 devices; SealedDownlinkWrite 19.3 -> 18.3, 36.9
// -> 36.4, 258 -> 262 us; BroadcastPerSession 45.8 -> 45.0, 77.8 -> 76.4,
// 541 -> 535 us; SendMessageRoad 36.0 -> 35.0, 42.1 -> 41.2 us;
// CommandAction 1.347 -> 1.353 ms; SchedulerEnqueue and SchedulerThroughput
// within 1% either way; PumpOverLanPair two-valued from run to run (175 or
// 704 us at 256 KiB in either binary), 7 more rounds alike in both.
// (tried, not kept: Uuid::chars from a table of byte pairs: it runs twice
// in the whole 2000-command run at 1 device, so no instruction a command
// moves.)
//   Left on this stretch, a command: the receipt's date 0.23k (its
//   microsecond's round a libm call); the session looked up six times a
//   command in the engine state's map, 33 instructions each now, in
//   sections of their own that a shared lookup would have to hold longer or
//   outlive; the command moved four times, about 0.1k each (the bridges'
//   and the host's by-value task parameters, which callers may start and
//   await later, as the host protocols say); the json writer's strings 3.6k,
//   a byte at a time.
// The five paragraphs above together against their start (main f4da0489,
// release, old and new binaries alternated, median [range]; instructions,
// malloc calls and mutex locks a command are callgrind's counts with
// collection on the 2000-command latency run alone, floor and device side
// included): 107.93k -> 105.71k instructions a command at 1 device, 110.00k
// -> 107.34k at 16; malloc calls (85.4, 86.4) and locks (90.3, 90.9) as
// they were. Twenty rounds at load 3 to 6: the road's us_p50 16.87
// [16.01-17.49] -> 15.79 [15.01-32.59] us (1 device), 17.98 [17.09-18.73]
// -> 16.65 [15.85-17.08] us (16), the floor 5.23 -> 5.03 and 5.30 -> 5.09
// us (its code as it was: the layout's share); x_p50 3.23 [3.04-3.35] ->
// 3.14 [2.98-3.39] and 3.37 [3.22-3.52] -> 3.27 [3.12-3.35]; x_p99 6.67 ->
// 6.64 and 6.63 -> 6.64, the machine's. The other programs on the code
// these rounds touched (bench_connector, bench_support, bench_domain,
// bench_peer and the two store programs, three rounds against the first
// four paragraphs together, five more where one read worse): none worse
// beyond its noise but for what follows. The journal's fsync-bound cases
// read slower with the floor of a plain write, fsync and rename slower with
// them (3.2k -> 1.8k a second, no code of it changed): the disk's, while
// other builds ran. The snapshot merge's cases at 10,000 messages read 4%
// to 8% slower in five rounds (Bootstrap 496k -> 458k messages a second,
// TimelineHead 314k -> 287k, TimelineHeadCold 159k -> 146k, WholeResync
// 748k -> 715k) and those at 1,000 the same, while the new binary runs
// fewer instructions there and misses the simulated caches less (a
// bootstrap of 10,000: 3.028G -> 2.987G instructions, 22.5M -> 20.2M
// first-level instruction misses, the data misses alike): not more work,
// and not explained here. The direct peer duplex read 0.302 [0.286-0.315]
// -> 0.299 [0.281-0.302] of its crypto floor in twelve rounds (no code of
// its road changed but support's).
// December 2026, where the road's time goes beside its instructions (main
// beac85d2, release, a quiet machine). Callgrind's cache and branch
// simulation over the 2000-command latency run at 1 device (a 32 KiB
// eight-way first level and a 512 KiB last level, this machine's second):
// the host's side of a command (RequestRoad::sendPayload: hub, leg, pump,
// ingress, scheduler, worker, handler, store, host, receipt, send order and
// write) runs 52.2k instructions with 3,410 first-level instruction misses,
// 746 conditional and 296 indirect branches mispredicted; the floor 36.5k,
// 505, 372 and 158. The road runs most of its code once a command (about 15
// instructions for each line fetched), so its code and its branches' history
// are cold again at every command, and it runs at about half the floor's
// instructions a cycle (52.2k in about 14 us against 36.5k in 5 us at 2.45
// GHz): its time follows the amount of distinct code a command runs, which
// only fewer stages make much smaller. The slow commands are the machine's:
// of 2000, the 55 slower than one and a half times the median recur about
// every 1.1 ms of the run (its timer), each 12 to 17 us longer, and the p99
// falls among them.
// (tried, not kept, ten rounds alternated with the -O3 build: the whole
// build at -O2, x_p50 3.12 [3.01-3.23] -> 3.27 [3.12-3.34] at 1 device and
// 3.28 -> 3.41 at 16, the road 15.9 -> 16.4 us, the floor alike; the
// program's text copied onto 2 MiB pages at its start (a preloaded library,
// outside the product), 3.08 -> 3.07 and 3.20 -> 3.23: the instruction
// TLB is not the limit; glibc's per-thread cache at 1,000 blocks a size
// (GLIBC_TUNABLES), three rounds: 3.11 -> 3.13, no change; the whole
// build with -fno-plt (calls into the shared libraries through their GOT
// entries, with no stub between): 105.72k -> 105.07k instructions a command,
// x_p50 3.22 [3.06-3.27] -> 3.09 [2.99-3.16] and 3.34 -> 3.23 in ten rounds,
// the road 15.9 -> 15.7 us but the floor 5.02 -> 5.09, inside the 3% that
// the layout alone moves these readings, for a flag on every program.)
// December 2026, what a turn of the loop costs the road (main c3741781,
// release, a quiet machine, eight rounds alternated): an experiment build in
// which every hop runs its body inline on the caller's turn (the store's
// submit, the one hop a command makes; no strand is crossed, which only a
// single-threaded harness like this one survives) reads x_p50 3.177
// [3.117-3.215] -> 3.186 [3.128-3.247] at 1 device and 3.314 [3.23-3.35] ->
// 3.336 [3.255-3.398] at 16, the road's p50 15.8 -> 16.0 us: a turn fewer,
// with its strand dispatch and the caller's resumption, saves nothing that
// shows. The turns the tests hold are not what the road's time is made of;
// the code it runs once a command is (the paragraph before).
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/git_bench_support.h"
#include "connector/engine/creation_bindings.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/tests/request_road.h"
#include "connector/transport/session_crypto.h"
#include "support/json_codec.h"
#include "support/parked_task.h"

namespace connector_requests_bench {

using namespace varn;
using namespace request_road;
using connector::SessionCrypto::open;
using connector::SessionCrypto::seal;

const support::Bytes kFloorKey(32, 9);

std::string commandText(std::uint64_t n) {
  const support::Bytes bytes = connector::DataPlaneCodec::encodeCommand(
      domain::SendMessageCommand{"a1", "please run the tests", {}, "m-" + std::to_string(n)},
      connector::Ecosystem::paseo);
  return std::string(bytes.begin(), bytes.end());
}

// December 2026, the latency run driven from inside the loop (main f43fbefa,
// release, a quiet machine, five runs, median [range]). The companion's work
// threads sit in io_context::run(); the harness polled the loop from outside
// it instead, so every command also paid for a task spawned around the
// device's send, conditions checked between polls, and io_context polls that
// each begin and end a run of the loop: Asio keeps its recycled blocks
// (coroutine frames, handlers, cancellation handlers) for the thread of one
// run and frees them when it returns, so under the polls they lived for one
// poll. BM_SendMessageLatency now sends from a task on the loop, which one
// run() call drives for the whole run: the device's send is awaited there and
// the receipt's arrival, noted where the device's reader takes it, resumes the
// task on a turn of its own. The road, the floor beside each command and the
// device's work are the same; BM_SendMessageLatencyPolled keeps the old
// driver. In the same runs: x_p50 3.13 [3.03-3.21] polled -> 2.61
// [2.53-2.66] driven (1 device), 3.28 [3.14-3.33] -> 2.77 [2.65-2.80] (16);
// x_p99 6.45 -> 6.02 and 6.39 -> 6.03; the road's us_p50 16.3 -> 12.8 and
// 17.1 -> 13.6 us beside a floor of 4.8 to 5.2 us. The tail is the machine's
// as before: the driven road's p90, p95, p97 and p98 read about 16, 18, 20
// to 25 and 28 to 30 us, the floor's p98 6 to 8 us. (Tried beside it, not
// kept: Asio's recycling cache at 16 blocks a purpose, build-wide, now that
// the blocks outlive a poll: x_p50 2.60 [2.53-3.05] against 2.59
// [2.56-2.69] in four rounds, within the noise; the whole build without
// code alignment (-falign-functions, -jumps, -loops and -labels at 1: 3.6%
// less text), five rounds: the road 13.0 -> 12.8 us and the floor 4.86 ->
// 4.73 us, x_p50 2.71 -> 2.67 and 2.84 -> 2.83, for a flag on every program.)
// SendMessageRoad and the program's other roads are still driven by polls.
// The p99's ceiling on this machine: a loop that only reads the clock is
// stopped about 1,250 times a second for more than 5 us (120 to 150 times
// for more than 10 us), so a road of 13 us is hit in more than 1% of its
// commands, and a command hit also finds its code gone from the first-level
// caches; p99 at 3 times the floor (about 15 us) needs a road of well under
// 10 us, which is also what x_p50 at 2 needs.
// December 2026, on another machine (a virtual AMD EPYC, 15 cores, release,
// main a891dc15, five alternated rounds, median [range]): x_p50 2.30
// [2.25-2.31] at 1 device and 2.41 [2.36-2.43] at 16, the road 12.3 us beside
// a floor of 5.3 us; in some runs both read about 40% less (floor 2.9 us) and
// the ratios the same. Where the road's time goes beside its code: the
// atomic instructions. A command takes 81 mutex sections (callgrind: Asio's
// scheduler 12, its strands about 14, the transport scheduler 12, the
// engine's state 8, the streams 8, the harness's manual clock 11 (the
// product's reads of the system clock cost about 33 ns each here instead),
// others), and perf puts 75% of the lock's samples, 90% of the unlock's and
// 78% of a shared pointer's release on the instruction after the locked one,
// where the processor waits for the stores before it. Upper bound, five
// rounds: the same binary with mutex lock and unlock made plain stores (a
// preloaded library, safe only in this single-threaded run) reads x_p50 2.30
// -> 2.17 and 2.41 -> 2.28, the road 12.3 -> 11.6 us: every lock of the road
// together is about 5% of it. The shared pointers' counts made plain as well
// (the C library's single-thread flag set for the run, which libstdc++'s
// counts read), five more rounds: x_p50 2.36 -> 2.29 alone and 2.20 with the
// locks (1 device), 2.46 -> 2.42 and 2.30 (16): with no atomic instruction
// left to wait for, the road would still be 2.2 to 2.3 times its floor; the
// rest is its code, as above. (Tried, not kept: the pump's dispatcher on
// the reader's strand, so that a frame's hand-off between them crosses no
// strand: 2.26 -> 2.26 and 2.38 -> 2.37, five rounds.) The tail here is the
// machine's again: a loop that reads the clock is stopped about 490 times a
// second for more than 5 us and 350 to 420 times for more than 20 us; the
// commands slower than 1.5 times the median (53 of 2000) come in runs of
// one to three, and the road's p90, p95, p98 and p99 read 14.0, 15.5, 17.5
// and 20.3 us beside a floor of 5.0 us (x_p99 4 to 5 in most runs).
// December 2026, a machine with half that second-level cache (a virtual AMD
// EPYC, 15 cores, 512 KiB eight-way a core where the machine above had 1
// MiB; main 3ead2031, release, quiet, five rounds, median [range]): x_p50
// 2.78 [2.58-3.19] at 1 device and 2.84 [2.72-3.24] at 16, the road 13.6 and
// 14.4 us beside a floor of 5.0 us; x_p99 7.5 [6.6-9.3] and 7.9 [7.3-9.2].
// The same code reads worse here, and callgrind's simulation puts that in
// the cache's sets rather than its size: a command misses the first-level
// caches about 3,460 times for code and 820 times for data, and a simulated
// second level of 512 KiB eight-way (on virtual addresses) misses 117 times
// a command, one of 512 KiB sixteen-way or of 1 MiB eight-way 3 to 4 times.
// A loop that only reads the clock is stopped here about 1,270 times a
// second for more than 5 us and 800 to 1,000 times for more than 10 us:
// about one command in 75 is hit, and p99 falls among them.
// December 2026, the same machine, where that comes from (callgrind, release,
// the 2000 commands at 1 device). The road runs 51.1k instructions a command
// and misses the first-level code cache 3,460 times, 15 instructions a missed
// line: straight code, nearly every instruction run once a command, so that
// its time follows its length. The floor runs 36.6k in 526 misses (70 a line,
// its parser's and its cipher's loops) and gets about twice as many
// instructions done a nanosecond. The two miss the first level some 4,650
// times a command for code and data, about as many lines, over the 1,024 sets
// of a 512 KiB eight-way cache, 4.5 a set: by chance about one set in 25 is
// asked for more than eight, and those miss on every command (the
// simulation's 91 code and 13 data misses a command for the road, 14 and 8
// for the floor). That share falls steeply with the footprint: with a fifth
// fewer lines about one set in 80 would overflow. Tried, not kept: the whole
// program at -O2 or -Os instead of CMake's release -O3: -O2 4% more
// instructions and 1.3% fewer first-level code misses (road and floor), -Os
// 32% and 11% more; 24 alternated rounds on a host whose floor moved between
// 5.3 and 11.6 us from run to run, x_p50 2.77 [2.36-3.40] at -O3 against 2.97
// [2.42-3.49] at -O2 (1 device; -O2 lower in 8 of the 24), where the first
// eight rounds had read 3.10 and 2.84: nothing beyond the noise.
// December 2026, a machine with a 64 KiB four-way first-level code cache
// (a virtual AMD EPYC, 15 cores, 512 KiB eight-way second level; release,
// main 3085e924, a quiet machine, twelve rounds of three binaries
// alternated, median [range]; instructions, mutex sections and malloc calls
// a command are callgrind's over the 2000 commands at 1 device, the floor
// and the device's encode and seal left out). At the start: x_p50 3.05
// [2.98-3.16] at 1 device and 3.17 [3.05-3.27] at 16, the road 31.8 us
// beside a floor of 10.4 us (the host runs slower than the one above);
// 51.1k instructions, 81.2 mutex sections, 72.4 malloc calls. The harness's
// manual clock read without its lock (eleven sections a command that the
// product's clock does not take), this benchmark's record hook reading its
// number with from_chars rather than the locale's std::stod, a reply's claim
// on its queued result and its charge taken in one hold of the scheduler's
// lock, and admission told by the sequence detector's section that the
// frame's session is current instead of looking again: 50.0k instructions,
// 68.2 sections; x_p50 3.03 [2.98-3.12] and 3.11 [3.08-3.21], within the
// noise. Then the frame pump's reader hands a data frame to ingress itself
// while the dispatcher holds nothing (which is every frame here), where the
// frame went through the pump's queue and a resumption of the dispatcher on
// its strand (still the road of a frame read while the dispatcher is busy,
// which then queues behind it; a test holds a control frame in ingress and
// checks that the data frame read after it waits): 47.8k instructions,
// 64.2 sections, 69.4 malloc calls, first-level code misses (simulated at
// this machine's shape) 2,910 -> 2,780 a command; x_p50 2.82 [2.74-2.87]
// and 2.93 [2.86-3.00], the road 28.9 and 30.1 us beside a floor of 10.3
// us; x_p99 6.7 -> 6.2 and 6.7 -> 5.9, as noisy as the machine. (Tried, not
// kept: the whole build with its functions, jumps, loops and labels
// unaligned: 2,910 -> 2,908 first-level code misses a command, no change.)
// December 2026, the same machine, where the road's code lies (main f9bd5a46,
// release, quiet, six rounds alternating the binaries, median [range]). The 496
// functions of the program that run inside the road (283 KB, of which the road
// runs some 175 KB) lay on 277 pages spread over 12.8 MB of text. Release
// programs now compile every function into a section of its own and lld lays
// those that cmake/hot-code.order names first, hottest first
// (scripts/hot-code-order lists them from callgrind): 94 pages; the same
// instructions, first-level code misses 2,779 -> 2,708 a command and simulated
// second-level code misses 46.1 -> 7.1 (the sets that had been asked for more
// lines than they hold). x_p50 2.79 [2.74-2.95] -> 2.53 [2.49-2.56] at 1 device
// and 2.89 [2.83-3.00] -> 2.65 [2.58-2.66] at 16, the road about 28.7 -> 25.5
// us beside floors of 10.3 and 10.1 us; x_p99 7.4 -> 6.3 and 6.8 -> 5.8. In a
// first series the same objects linked in their default order read as main
// (x_p50 2.88 and 3.00 against 2.88 and 2.96), and lld's call-graph ordering
// from callgrind's call counts (its C3 clusters) as the plain list (2.54 and
// 2.66 against 2.52 and 2.59).
// December 2026, the same machine, the road's functions in the order a command
// first enters them (main e67059e9 against the same objects linked with that
// order; release, quiet). Identical copies of one binary read x_p50 2.47 to
// 2.54 at 1 device (four copies, twelve rounds): the second level is indexed by
// physical address, and each file gets its own pages of the page cache. Eight
// copies of each binary, eight alternated rounds, mean of the copies' medians
// [their range]: x_p50 2.504 [2.479-2.543] -> 2.480 [2.449-2.504] at 1 device,
// 2.594 [2.562-2.641] -> 2.572 [2.549-2.611] at 16; the same instructions,
// simulated first-level code misses 2,769 -> 2,671 a command, second-level 20
// -> 5. A hand-made order that also put the floor's and the device's functions
// of the other paths' lists in that order read 2.446 and 2.542. (Tried, not
// kept: the heap on huge pages, glibc.malloc.hugetlb=1, ten rounds: 2.504 ->
// 2.510 and 2.592 -> 2.602.)
// December 2026, the same machine: tried, not kept, the programs built from a
// profile (GCC's -fprofile-generate, the benchmarks run, -fprofile-use
// -fprofile-partial-training; main 56345f97, release, quiet, three copies of
// each binary, four or five alternated rounds, mean of the copies' medians;
// plain: the road 24.6 us beside a floor of 9.8 us, x_p50 2.49 and 2.60).
// Trained on every benchmark of bench_connector, bench_peer, both store
// programs and bench_crypto: the road 23.6 us, the floor 7.9 us, x_p50 3.00 and
// 3.14 (the floor's JSON parser and printer gain more than the road). Trained
// on this latency run, the pump, a timeline head's and a whole view's merge and
// the peer duplex only: the road 15.4 us, the floor 6.8 us, x_p50 2.26 and 2.39
// (the peer duplex 0.30 -> 0.34), but other roads' ratios worse, for instance
// BM_CommandAction x_commandRoad 2.13 -> 2.75 and BM_DirectoryApply 41 -> 48
// (three rounds); adding those and eight other connector benchmarks to the
// training took the road back to 22.9 us (x_p50 2.77 and 2.88). With the narrow
// profile the compiler inlines along this one command's calls (the functions
// the road first enters take 349 KB there, 221 KB plain, 158 KB with the wider
// profile): a binary made for one command, slower for the others and for the
// product's mix.
// December 2026, the same machine (main 85585eea, release, quiet; four
// copies of each binary, three or four alternated rounds, mean of the
// copies' medians). Where the road's 2,671 simulated first-level code misses
// a command lie (by the function's own namespace): the connector's code
// 1,074 (125 functions), Asio 444 (150), libcrypto 362, support's hops,
// hand-offs and parked tasks 276, the standard library (templates and the
// shared libraries) 282, the fake host, the harness and the store 112, the
// rest about 120; by stage, the frame's ingress (open, decode,
// admission and its scheduling) about 800, the handler up to the store's hop
// about 400, the hop's return, the reply and its downlink job about 415, the
// send order's turn with the seal and the leg's write about 650. Without any
// of the Asio and hand-off code the road would still run some 1,950 lines a
// command. Tried, not kept: the text mapped on 2 MiB pages (linked with
// 2 MiB segment alignment, collapsed at start with MADV_COLLAPSE; 12 MiB of
// it mapped so): x_p50 2.448 -> 2.429 and 2.553 -> 2.528, inside the copies'
// spread, so the road is not waiting on its code's page walks; Asio's
// recycling allocator with eight blocks a purpose instead of two
// (BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE in every unit): 47.8k -> 46.8k
// instructions, the aligned allocations of 8.2 a command gone, but x_p50
// 2.466 -> 2.505 and 2.547 -> 2.604 (the peer duplex 0.300 -> 0.299); the
// allocator's fast bins off (glibc.malloc.mxfast=0, process-wide): x_p50
// 2.481 -> 2.429 and 2.577 -> 2.525, all of it the floor's parser running
// 1.5% slower (9.9 -> 10.07 us) beside the same road; the whole-view merge's
// x_1000 at 50,000 1.689 [1.53-1.81] -> 1.631 [1.42-1.66] in six rounds,
// but the merge alone read 668-712 against 625-726 ns a message in five
// more (its floor of 1,000 436-448 in both): inside the noise, as before.
// December 2026, the same machine (main fcd022df, release, quiet, five
// alternated rounds, median): what the road's locks cost. Every mutex of the
// process made free (a preloaded pthread_mutex_lock and unlock that do
// nothing; here the road runs on one thread, so nothing else takes them):
// the road 24.6 -> 24.0 us at 1 device and 25.5 -> 25.1 us at 16 beside a
// floor of 10.0 us, x_p50 2.47 -> 2.42 and 2.53 -> 2.52. The 64 lock
// sections a command cost about half a microsecond, so fewer of them cannot
// bring the road to twice its floor; nor can fewer allocations, since the
// floor calls malloc about 57 times a run (its JSON parser) against the
// road's 69 a command. The road runs 1.3 times the floor's instructions
// (47.8k against 36.6k) in 2.4 times its time: its cost is its code's length
// and where that code lies, as above.
// December 2026, another machine (a virtual AMD EPYC, 15
// cores, 32 KiB eight-way first-level code cache, 512 KiB eight-way second
// level, 32 MiB last level; main 609cd5f4, release, quiet, ten runs, median
// [range]): x_p50 2.25 [2.16-2.33] at 1 device and 2.37 [2.33-2.61] at 16,
// x_p99 6.5 [5.5-9.7] and 6.4 [5.8-7.5]; the road about 11 us beside a
// floor of 4.8 us, or 16 to 23 us beside 7.5 to 9.2 us when the machine
// runs slow (the ratios alike). The floor's own p99 reads 1.9 to 3.7 times
// its p50 in the same runs: a road no longer than its floor would read
// x_p99 near 3 here. A loop that only reads the clock is stopped about
// 1,230 times a second for more than 5 us and 460 for more than 10 us.
// What a command costs at least: open, decode, encode, seal.
auto commandFloor(const support::Bytes& sealed) {
  return bench::Floor{"openDecodeEncodeSeal", [&sealed] {
                        const support::Bytes plain = open(sealed, kFloorKey);
                        const support::Json json = support::parseJson(
                            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
                        const std::string text = support::writeJson(json);
                        benchmark::DoNotOptimize(
                            seal(support::Bytes(text.begin(), text.end()), kFloorKey));
                      }};
}

struct CommandRoad {
  // The frames reach the real ingress with no recording layer between the
  // pump and it, as in production.
  explicit CommandRoad(std::size_t devices) : road(nullptr, false) {
    // The harness keeps nothing per command: its log sink, frame recorder
    // and fake host would otherwise copy each record, frame and command
    // inside the road's time and grow their lists (a copy of all of them,
    // now and then, and fresh heap pages) for as long as the run lasts.
    road.harness().log->keepRecords = false;
    road.start();
    road.attachPaseoHost();
    road.host->setKeepCommands(false);
    for (std::size_t i = 0; i < devices; ++i) {
      road.addDevice();
      seqs.push_back(0);
    }
  }
  // The next device's command as it leaves the device: encoded and sealed
  // with its key, with the sequence number it goes under; the time of that
  // work is added to `deviceMicros` when given.
  struct Outgoing {
    Device& device;
    support::Bytes sealed;
    std::uint32_t seq;
  };
  Outgoing prepare(double* deviceMicros) {
    const std::size_t index = turn++ % seqs.size();
    Device& device = road.road.devices[index];
    const auto start = std::chrono::steady_clock::now();
    const std::string text = commandText(next++);
    support::Bytes sealed = seal(support::Bytes(text.begin(), text.end()), device.session.key.bytes());
    if (deviceMicros) {
      *deviceMicros +=
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    return {device, std::move(sealed), seqs[index]++};
  }
  // One command from the next device, until its receipt arrives.
  Device& command(double* deviceMicros = nullptr) {
    Outgoing outgoing = prepare(deviceMicros);
    const std::size_t before = outgoing.device.inbox->size();
    road.sendPayload(outgoing.device, std::move(outgoing.sealed), outgoing.seq);
    road.road.waitUntil([&] { return outgoing.device.inbox->size() > before; });
    return outgoing.device;
  }
  RequestRoad road;
  std::vector<std::uint32_t> seqs;
  std::size_t turn = 0;
  std::uint64_t next = 0;
};

void BM_SendMessageRoad(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  const std::string text = commandText(0);
  const support::Bytes sealed = seal(support::Bytes(text.begin(), text.end()), kFloorKey);
  bench::compareWithFloors(state, [&] { road.command(); }, commandFloor(sealed));
}
BENCHMARK(BM_SendMessageRoad)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(20);

// Where the time of one command goes, read from the records the road writes
// (a hook on the engine's log sink): the completion record's `durationMs` and
// `sourceMs`, the downlink records' `queueMs` and `writeMs` (written only for
// traced replies: a command receipt has none, so their counts say 0), all
// whole milliseconds on the engine's clock; and, in wall time, when the
// completion record arrives: send -> "serviceCompleted" (ingress, scheduler,
// handler, bridge tunnel, store, host, encode, queued) and from there to the
// receipt opened at the device (send order, seal, leg write, hub, open).
struct LatencySplit {
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> completed;
  std::vector<double> durationMs, sourceMs, queueMs, writeMs;

  // Room for the whole run: the hook runs inside the road's time.
  void reserve(std::size_t commands) {
    for (auto* values : {&durationMs, &sourceMs, &queueMs, &writeMs}) values->reserve(commands);
  }

  static std::optional<double> field(const observability::LogRecord& record, const char* key) {
    const auto it = record.fields.find(key);
    if (it == record.fields.end()) return std::nullopt;
    const auto* value = std::get_if<observability::PublicValue>(&it->second);
    if (!value) return std::nullopt;
    // Read without the locale (std::stod goes through it): this runs inside
    // the road's time.
    double number = 0;
    const char* end = value->text.data() + value->text.size();
    if (std::from_chars(value->text.data(), end, number).ec != std::errc{}) return std::nullopt;
    return number;
  }
  void write(const observability::LogRecord& record) {
    if (record.event == "serviceCompleted") {
      // Looked up once: this hook runs inside the road's time.
      if (const std::optional<double> source = field(record, "sourceMs")) {
        completed = std::chrono::steady_clock::now();
        durationMs.push_back(static_cast<double>(record.durationMs.value_or(0)));
        sourceMs.push_back(*source);
      }
    } else if (record.event == "downlinkWriteStarted") {
      if (auto ms = field(record, "queueMs")) queueMs.push_back(*ms);
    } else if (record.event == "downlinkWriteReturned") {
      if (auto ms = field(record, "writeMs")) writeMs.push_back(*ms);
    }
  }
};

void percentiles(benchmark::State& state, const std::string& name, std::vector<double> values) {
  state.counters[name + "_n"] = static_cast<double>(values.size());
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_p50"] = values[values.size() / 2];
  state.counters[name + "_p99"] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double percentile(std::vector<double> values, std::size_t perCent) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * perCent / 100)];
}

// The road's p50 and p99 over the floor's p50, both timed in the same
// iterations (the floor's own p99 is reported beside them).
void ratios(benchmark::State& state, const std::vector<double>& road, const std::vector<double>& floor) {
  if (road.empty() || floor.empty()) return;
  const double floorMedian = percentile(floor, 50);
  state.counters["x_p50"] = percentile(road, 50) / floorMedian;
  state.counters["x_p99"] = percentile(road, 99) / floorMedian;
}

// One latency run over a command road: each command's road from the device's
// encoding to its opened receipt, the floor timed beside it, the device's own
// share and the split at the completion record (a hook on the road's log for
// as long as the run lasts).
struct LatencyRun {
  using Instant = std::chrono::steady_clock::time_point;
  static double micros(Instant from, Instant to) { return std::chrono::duration<double, std::micro>(to - from).count(); }

  LatencyRun(CommandRoad& commands, const benchmark::State& state) : road_(commands) {
    split->reserve(static_cast<std::size_t>(state.max_iterations));
    road_.road.harness().log->onWrite = [split = split](const observability::LogRecord& record) {
      split->write(record);
    };
  }
  ~LatencyRun() { road_.road.harness().log->onWrite = nullptr; }
  LatencyRun(const LatencyRun&) = delete;
  LatencyRun& operator=(const LatencyRun&) = delete;

  // The floor once beside each command, so that both see the same load; the
  // command's split starts afresh.
  void timeFloor() {
    const auto floorStart = std::chrono::steady_clock::now();
    floor_.run();
    floor.push_back(micros(floorStart, std::chrono::steady_clock::now()));
    split->completed.reset();
  }

 private:
  CommandRoad& road_;
  const support::Bytes floorSealed_ = [] {
    const std::string text = commandText(0);
    return seal(support::Bytes(text.begin(), text.end()), kFloorKey);
  }();
  decltype(commandFloor(floorSealed_)) floor_ = commandFloor(floorSealed_);

 public:
  std::vector<double> road, handler, downlink, floor, device;
  std::shared_ptr<LatencySplit> split = std::make_shared<LatencySplit>();

  // One command: `received` is when its receipt reached the device, which
  // then took `openMicros` to open it; `deviceMicros` is the device's own
  // encode and seal of the command.
  void add(Instant start, Instant received, double deviceMicros, double openMicros) {
    const double total = micros(start, received) + openMicros;
    road.push_back(total);
    device.push_back(deviceMicros + openMicros);
    if (split->completed) {
      handler.push_back(micros(start, *split->completed));
      downlink.push_back(total - handler.back());
    }
  }
  void report(benchmark::State& state) {
    ratios(state, road, floor);
    // How much of the road is the device's own work, which the host cannot
    // shorten: its share of the road's p50.
    state.counters["device_share"] = percentile(device, 50) / percentile(road, 50);
    percentiles(state, "device_us", std::move(device));
    percentiles(state, "us", std::move(road));
    percentiles(state, "floor_us", std::move(floor));
    percentiles(state, "toCompletion_us", std::move(handler));
    percentiles(state, "completionToOpened_us", std::move(downlink));
    percentiles(state, "durationMs", std::move(split->durationMs));
    percentiles(state, "sourceMs", std::move(split->sourceMs));
    percentiles(state, "queueMs", std::move(split->queueMs));
    percentiles(state, "writeMs", std::move(split->writeMs));
  }
};

// The commands sent from a task on the loop, which runs in one run() call as
// the companion's threads run theirs: the device's send is awaited in the
// task and its receipt resumes the task, so between two commands the loop
// only runs the road. (The driver below this one polls the loop from outside
// it: each poll starts and ends a run of the loop, which gives up the blocks
// Asio keeps for its thread, and the harness spawns a task around each send
// and checks its conditions between polls.)
void BM_SendMessageLatency(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  LatencyRun run(road, state);
  boost::asio::io_context& ioc = road.road.harness().ioc;

  // The receipt's arrival is noted where the device's reader takes it; the
  // task goes on in a turn of its own (the reader may run inside a strand of
  // the road's).
  std::optional<support::ParkedTask> waiting;
  std::optional<LatencyRun::Instant> received;
  for (Device& device : road.road.road.devices) {
    *device.onReceived = [&] {
      if (received) return;
      received = std::chrono::steady_clock::now();
      if (!waiting) return;  // in before the task parked: it does not park
      boost::asio::post(ioc, [task = std::move(*waiting)]() mutable { std::move(task).resume(); });
      waiting.reset();
    };
  }
  bool done = false;
  std::atomic<std::uint64_t> receipts{0};
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    for (auto _ : state) {
      run.timeFloor();
      received.reset();
      const auto start = std::chrono::steady_clock::now();
      double deviceMicros = 0;
      CommandRoad::Outgoing outgoing = road.prepare(&deviceMicros);
      Device& device = outgoing.device;
      co_await device.socket->send(
          pairing::RelayFrame::encode(dataHeaderOf(device.session.connID, outgoing.seq), outgoing.sealed));
      if (!received) {
        co_await support::parkTask([&](support::ParkedTask parked) { waiting.emplace(std::move(parked)); });
      }
      const auto opening = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(open(device.inbox->back().payload, device.session.key.bytes()));
      run.add(start, *received, deviceMicros, LatencyRun::micros(opening, std::chrono::steady_clock::now()));
      // The receipt read, the device forgets it, outside the road's time.
      device.inbox->clear();
      receipts.fetch_add(1, std::memory_order_relaxed);
    }
    done = true;
    ioc.stop();
  });
  {
    // A receipt that never comes stops the run instead of hanging it: the
    // loop is stopped from another thread after 20 s without one (a timer
    // on the loop would bring its reactor into every turn).
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      std::uint64_t seen = 0;
      auto lastSeen = std::chrono::steady_clock::now();
      while (!ended.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t now = receipts.load(std::memory_order_relaxed);
        if (now != seen) {
          seen = now;
          lastSeen = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastSeen > std::chrono::seconds(20)) {
          ioc.stop();
          return;
        }
      }
    });
    auto busy = boost::asio::make_work_guard(ioc);
    ioc.restart();
    ioc.run();
    ended = true;
    watchdog.join();
  }
  ioc.restart();
  for (Device& device : road.road.road.devices) *device.onReceived = nullptr;
  if (!done) {
    state.SkipWithError("the loop stopped before the run's last receipt");
    return;
  }
  run.report(state);
}
BENCHMARK(BM_SendMessageLatency)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(2000);

// The same run driven from outside the loop, as the other roads of this
// program are: the harness sends each command from a task of its own and
// polls the loop until the receipt is in.
void BM_SendMessageLatencyPolled(benchmark::State& state) {
  CommandRoad road(static_cast<std::size_t>(state.range(0)));
  LatencyRun run(road, state);
  for (auto _ : state) {
    run.timeFloor();
    const auto start = std::chrono::steady_clock::now();
    double device = 0;
    Device& sender = road.command(&device);
    const auto opening = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(open(sender.inbox->back().payload, sender.session.key.bytes()));
    run.add(start, opening, device, LatencyRun::micros(opening, std::chrono::steady_clock::now()));
    sender.inbox->clear();
  }
  run.report(state);
}
BENCHMARK(BM_SendMessageLatencyPolled)->Arg(1)->Arg(16)->ArgName("devices")->Iterations(2000);

struct BranchCatalogRoad {
  explicit BranchCatalogRoad(const std::string& repository) {
    road.start();
    device = &road.addDevice();
    const std::set<std::string> gate{repository};
    road.core().creation().with([&](connector::CreationBox& box) {
      connector::CreationRegistration& registration = box.creationRegistrations[connector::Ecosystem::paseo];
      registration.ready = true;
      registration.directoryGate = [gate] { return gate; };
    });
    request = R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"op-1","directory":)" +
              support::writeJson(support::Json(repository)) + "}";
  }
  // One request, until its reply is opened.
  void catalog() {
    const std::size_t before = device->inbox->size();
    road.sendSealed(*device, request, seq++);
    road.road.waitUntil([&] { return device->inbox->size() > before; });
  }
  RequestRoad road;
  Device* device = nullptr;
  std::string request;
  std::uint32_t seq = 0;
};

void BM_BranchCatalogRoad(benchmark::State& state) {
  const std::string& repository = bench_git::repositories().repository(static_cast<int>(state.range(0)), true);
  BranchCatalogRoad road(repository);
  bench::compareWithFloors(state, [&] { road.catalog(); }, bench::Floor{"bareGit", [&] {
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kProbe, repository));
                                                            benchmark::DoNotOptimize(
                                                                bench_git::bareGit(bench_git::kListing, repository));
                                                          }});
}
BENCHMARK(BM_BranchCatalogRoad)->Arg(10)->Arg(500)->Arg(5000)->ArgName("branches")->Iterations(20);

}  // namespace connector_requests_bench
