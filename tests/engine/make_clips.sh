#!/bin/sh
# Makes the engine tests' clips from FFmpeg's test source: 2 s at 25 fps, key frame every
# 12 frames, small pictures so the whole suite stays quick.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
[ -f .done ] && exit 0
src="-f lavfi -i testsrc=size=160x120:rate=25:duration=2"
tone="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2"
ff="ffmpeg -nostdin -loglevel error -y"
$ff $src $tone -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -c:a aac -shortest h264.mp4
$ff $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error hevc.mkv
$ff $src $tone -pix_fmt yuv420p -c:v mpeg4 -bf 0 -g 12 -c:a pcm_mulaw -shortest mpeg4.avi
$ff $src $tone -pix_fmt yuvj422p -c:v mjpeg -q:v 5 -c:a pcm_alaw -shortest mjpeg.avi
$ff $src $tone -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -c:a aac -shortest h264.ts
$ff $src -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -f vob h264.ps
$ff $src -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -f h264 raw.h264
$ff $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=0:log-level=error -f hevc raw.hevc
# A clip with a creation time, for the date query.
$ff $src -pix_fmt yuv420p -c:v libx264 -g 12 -metadata creation_time=2021-03-04T05:06:07Z dated.mp4
touch .done
