#!/usr/bin/env bash
# The main job: builds everything, makes a sample clip, and plays it through the plug-in with
# our engine as the play library, writing snapshots in all three modes. With a display
# ($DISPLAY set) it plays in windows, with the played time drawn on the picture; without one it
# stays headless. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build

sample=build/sample
rm -rf "$sample"
mkdir -p "$sample/snaps"
# Ten seconds of the lavfi test pattern, 704x576 at 25 fps, H.264 with an AAC tone in MP4 and
# in MPEG-TS.
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=704x576:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac -shortest "$sample/sample.mp4"
ffmpeg -nostdin -loglevel error -y -i "$sample/sample.mp4" -c copy -f mpegts "$sample/sample.ts"

# The plug-in finds the engine by the soname libplaysdk.so through the ordinary search.
export LD_LIBRARY_PATH=$PWD/build/engine
host=build/tools/playhost

show=()
if [ -n "${DISPLAY:-}" ]; then
  echo "== display $DISPLAY: playing in windows (keys: space pauses, q ends a run)"
  show=(--window 704x576 --osd)
else
  echo "== no display: playing headless"
fi

echo "== playing the file at 4x, a burst of 3 JPEG snapshots"
$host "${show[@]}" --sound --speed 2 --snap burst --snap-count 3 --snap-interval 200 --snap-dir "$sample/snaps" \
  --snap-prefix burst play "$sample/sample.mp4"
echo "== pushing it as a live stream (MPEG-TS), 3 BMP frames cut from the display path"
$host "${show[@]}" --speed 2 --snap frames --snap-count 3 --snap-format bmp --snap-dir "$sample/snaps" \
  --snap-prefix frames --frames 100 stream "$sample/sample.ts"
echo "== a single snapshot, zoomed to the centre quarter"
$host "${show[@]}" --snap single --snap-dir "$sample/snaps/" --snap-prefix single --zoom 0.25,0.25,0.5,0.5 \
  --frames 25 play "$sample/sample.mp4"
echo "== a wall of four channels at once"
wall=(--headless)
[ -z "${DISPLAY:-}" ] || wall=(--window 1408x1152)
$host "${wall[@]}" --speed 2 --quiet wall "$sample/sample.mp4" "$sample/sample.ts" "$sample/sample.mp4" "$sample/sample.ts"

echo "== snapshots written:"
ls -l "$sample/snaps"
