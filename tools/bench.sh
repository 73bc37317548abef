#!/usr/bin/env bash
# Runs every case of bench/host (the plug-in driven as a host drives it) in a release build,
# each figure beside its reference from the same run, repeated where a figure is quick so
# that the medians stand (decode and realtime take turns with their references in rounds
# within one run instead); then writes docs/performance.md with the table of ratios, the
# machine it ran on, and gnuplot plots. A few minutes.
# Usage: tools/bench.sh [build-dir]   (PERF_CHANNELS=1,16,... PERF_SECONDS=8 PERF_REPEAT=5
#        PERF_ROUNDS=R: rounds of decode and realtime, else their own 5 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-bench}
channels=${PERF_CHANNELS:-1,16,64,128,192,256}
seconds=${PERF_SECONDS:-8}
repeat=${PERF_REPEAT:-5}
rounds=(${PERF_ROUNDS:+--rounds "$PERF_ROUNDS"})
bash tools/setup.sh
cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" host_bench >/dev/null
bench=$dir/bench/host/host_bench
raw=$dir/bench-raw
rm -rf "$raw" && mkdir -p "$raw"
export HOST_BENCH_OUT=$raw
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

run() {  # label times args...
  local label=$1 times=$2; shift 2
  for ((i = 0; i < times; ++i)); do
    echo "bench: $label $((i + 1))/$times" >&2
    "$bench" "$@" | tail -n +2 >>"$raw/rows.tsv"
  done
}
run "getters, snapshots" "$repeat" getters snapshots
run "decode, realtime" 1 decode realtime "${rounds[@]}"
run "live, seek" 1 live seek
# A process for each count: RSS per channel is the process's growth (see channels.cpp).
for n in ${channels//,/ }; do
  run "channels $n" 1 channels --channels "$n" --seconds "$seconds"
done
run "channels, 1080p" 1 channels-1080p --seconds "$seconds"
# Sound, through each sink in a process of its own (the device is one per process); its
# table goes to $raw/sound.tsv.
run "sound, disk sink" 1 sound --sink disk
run "sound, pulse sink" 1 sound --sink pulse
# One-hour recordings (about 1 GB of clips, made once): a process for each memory case too.
run "recordings" 1 recordings
run "recordings, RSS" 1 recordings-rss --seconds "$seconds"
run "recordings, RSS without the data stream" 1 recordings-rss-plain --seconds "$seconds"

# Medians of repeated rows, in the order the rows first came.
awk -F'\t' '
  { key = $1 FS $2; if (!(key in n)) order[++k] = key; n[key]++
    ours[key, n[key]] = $3; ref[key, n[key]] = $4; ratio[key, n[key]] = $5; unit[key] = $6 }
  function med(a, key, c,   i, j, t, v) {
    for (i = 1; i <= c; i++) v[i] = a[key, i]
    if (v[1] == "-") return "-"
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((c + 1) / 2)]
  }
  END { for (i = 1; i <= k; i++) { key = order[i]; c = n[key]
          print key FS med(ours, key, c) FS med(ref, key, c) FS med(ratio, key, c) FS unit[key] FS c } }
' "$raw/rows.tsv" >"$raw/medians.tsv"

# Plot data: channels vs CPU per channel and late frames; the live delay's distribution.
awk -F'\t' '$1 == "channels" && $2 ~ /^[0-9]+ channels/ { split($2, w, " "); n = w[1]
  if ($2 ~ /CPU per channel/) cpu[n] = $3 FS $4; if ($2 ~ /late frames/) late[n] = $3
  if ($2 ~ /RSS per channel/) rss[n] = $3; if (!(n in seen)) { seen[n] = 1; order[++k] = n } }
  END { for (i = 1; i <= k; i++) { n = order[i]; split(cpu[n], c, FS); print n, c[1], c[2], late[n], rss[n] } }' \
  "$raw/medians.tsv" >"$raw/channels.dat"
mkdir -p docs/performance
gnuplot <<PLOT
set terminal svg size 720,420 dynamic font "sans,11"
set output "docs/performance/channels.svg"
set title "D1 at 25 fps, channels playing in one process"
set xlabel "channels"
set ylabel "CPU per channel, % of one core"
set y2label "late frames (all channels)"
set ytics nomirror
set y2tics
set key top center
set yrange [0:*]
set y2range [0:*]
plot "$raw/channels.dat" using 1:2 with linespoints title "ours: CPU per channel", \
     "$raw/channels.dat" using 1:3 with lines dashtype 2 title "FFmpeg decode of the same frames", \
     "$raw/channels.dat" using 1:4 axes x1y2 with linespoints title "late frames"
set output "docs/performance/live_delay.svg"
set title "Stream pushed in real time: input to display delay"
set xlabel "delay, ms"
set ylabel "fraction of frames"
unset y2label
unset y2tics
set yrange [0:1]
set xrange [*:*]
set key bottom right
plot "$raw/live_mode0.dat" using 1:2 with steps title "stream mode 0", \
     "$raw/live_mode1.dat" using 1:2 with steps title "stream mode 1", \
     "$raw/live_ffmpeg.dat" using 1:2 with steps dashtype 2 title "FFmpeg, low-latency flags"
PLOT

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
{
  echo "# Performance"
  echo
  echo "Written by \`tools/bench.sh\` from one run of \`bench/host\` ($(date -u '+%Y-%m-%d %H:%M UTC')):"
  echo "the plug-in loaded and driven as a host drives it, each figure beside its reference"
  echo "measured in the same run; quick figures are medians of $repeat runs, decode and realtime"
  echo "figures medians of rounds within one run (${PERF_ROUNDS:-5 and 3})."
  echo "Ratio = ours / reference: below 1 is ahead."
  echo
  echo "Machine: $cpu, $(nproc) logical processors, $(free -g | awk '/^Mem:/ { print $2 }') GB,"
  echo "Linux $(uname -r), FFmpeg $(pkg-config --modversion libavcodec) (libavcodec),"
  echo "libjpeg-turbo $(pkg-config --modversion libturbojpeg). Load average (1, 5, 15 min) $load_before"
  echo "before the run, $(cut -d' ' -f1-3 /proc/loadavg) after: the machine is shared; read ratios, not times,"
  echo "and a load above the processor count as the other work's share."
  echo
  echo "| group | case | ours | reference | ratio | unit | runs |"
  echo "|---|---|---:|---:|---:|---|---:|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }' "$raw/medians.tsv"
  echo
  echo "What the references are: getters, a bare indirect call in the same loop (and the"
  echo "one-thread figure for the 16-thread one; the CPU time rows count each thread's own CPU"
  echo "time, without its waits for a core); snapshots, \`tjCompressFromYUVPlanes\` of the"
  echo "same planes at the same quality and libswscale I420 to BGR24, each written to a file;"
  echo "decode, the same FFmpeg decode loop in-process with 4 threads and \`ffmpeg -threads 4"
  echo "-f null\` as a process (its start-up included), CPU per frame, ours from \`Play_Play\` at"
  echo "16x to the file's end; the three take turns round after round, the ours and reference"
  echo "columns are medians of the rounds and the ratio is the median of the per-round ratios;"
  echo "realtime, one channel playing a clip in real time (a file through \`Play_OpenFile\`, or a"
  echo "TS pushed on its own timestamps in stream mode 1 or 0) while \`ffmpeg -nostdin -re"
  echo "-threads 4 -thread_type slice -i CLIP -an -f null -\` and the same with \`-threads 1\`"
  echo "decode it as child processes at the same time: this process's CPU from the open to"
  echo "\`Play_Stop\` against each child's own from \`wait4\`, start-up included, per frame of the"
  echo "clip; nothing is subtracted; rounds and medians as for decode; seek, the same seek once"
  echo "the index exists; channels, FFmpeg's single-threaded decode of the same frames at 25 fps."
  echo
  echo "## Sound"
  echo
  echo "Heard as a user hears it, each player in turn through the same sink in the same run:"
  echo "SDL's disk driver (\`disk\`: its thread paces itself by sleeping, about 1 % fast) or a"
  echo "PulseAudio null sink the benchmark starts (\`pulse\`: the clock's pace, recorded with parec)."
  echo "A 20 s clip (440 Hz in AAC beside 25 fps H.264) played to its end: holes (1 ms or more below"
  echo "1 % of the tone's level) per minute, clicks (samples more than 10 % of the level off the sine"
  echo "predictor, outside fades), pitch; sound after start is from the play call (ours) or from the"
  echo "process's start (peers, start-up included). Then a pause of 0.5 s at 3 s and a seek to 60 % at"
  echo "6 s: from the call to the sound heard again after the cut's silence (0: no silence, the sound"
  echo "went on) and to the next picture shown (ours; mpv takes these commands on its socket, ffplay"
  echo "cannot be driven so). Lip sync (ours): a flash and a beep each second for 10 s; the beep's"
  echo "offset is when it is heard (disk: when the disk driver's file grew by the buffer that holds"
  echo "it, plus that buffer, plus its place in it; pulse: its place in the sink's recording) minus"
  echo "the flash frame's display callback, every beep counted. A return to 1x after a second at 2x"
  echo "(after the seek; ours is silent at 2x, mpv plays on): from the call to 1x to the sound heard"
  echo "again and to the next picture. Live (\`live, ...\` rows): a 12 s TS (H.264 and AAC, one AAC"
  echo "frame per PES packet) pushed in bursts, each the data of 0 to 200 ms of media at once when its"
  echo "last packet is due (a fixed, seeded pattern, real time on average): ours through"
  echo "\`Play_InputStreamData\` in stream mode 0, the peers reading the same bursts on their standard"
  echo "input (\`ffplay -\`, \`mpv -\`), each set up for a live source (ffplay \`-fflags nobuffer"
  echo "-analyzeduration 100000\`, mpv \`--profile=low-latency\`): at their defaults they keep what they"
  echo "read while probing the stream, seconds of it, far beyond the 200 ms the jitter buffer may"
  echo "take. The sound heard (of the stream's 12 s) shows a part dropped; holes (any silence of 1 ms"
  echo "or more, faded or not) per minute after the first 0.5 s of sound and clicks; the last sound"
  echo "heard after the last push is the whole lag at the stream's end (a peer's own buffering"
  echo "included: read its holes beside it); our jitter buffer's delay is what"
  echo "\`Play_GetBufferValue(h, PLAY_BUFFER_SOUND_DELAY)\` reports, every 10 ms from 0.5 s after the"
  echo "first push (the peers report none)."
  echo
  echo "| sink | what | ours | ffplay -sync video | ffplay | mpv --ao=sdl | goal |"
  echo "|---|---|---:|---:|---:|---:|---|"
  awk -F'\t' '{ goal = "-"
      if ($2 ~ /^holes|^clicks/) goal = "0"; if ($2 ~ /^pitch/) goal = "440 ± 2 %"
      if ($2 ~ /^sound after (resume|seek|a return)/) goal = "within 40 ms of the picture"
      if ($2 ~ /^beep/) goal = "within ±20 ms"
      if ($2 ~ /^live.*(holes|clicks)/) goal = "0"; if ($2 ~ /jitter buffer delay/) goal = "at most 200 ms"
      if ($2 ~ /^live[^:]*: sound heard/) goal = "all of it"
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, goal }' "$raw/sound.tsv" 2>/dev/null
  echo
  echo "![channels vs CPU per channel and late frames](performance/channels.svg)"
  echo
  echo "![live delay distribution](performance/live_delay.svg)"
} >docs/performance.md
echo "bench: wrote docs/performance.md" >&2
