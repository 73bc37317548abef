#!/bin/sh
# Makes the engine tests' clips from FFmpeg's test source: 2 s at 25 fps, key frame every
# 12 frames, small pictures so the whole suite stays quick. The long.* streams last 8 s:
# pushed while paused, they are more than the engine may hold before its first frame is
# shown, so their pushes always meet a full buffer.
# Each clip is written under a temporary name and renamed, so an interrupted run leaves no
# half-written clip behind and a later run makes whatever is missing.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
src="-f lavfi -i testsrc=size=160x120:rate=25:duration=2"
tone="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2"
long="-f lavfi -i testsrc=size=160x120:rate=25:duration=8"
long_tone="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=8"
ff="ffmpeg -nostdin -loglevel error -y"
# make NAME ARGS...: ffmpeg ARGS... NAME, unless NAME is already there.
make() {
    name=$1
    shift
    [ -f "$name" ] && return 0
    $ff "$@" "tmp-$name"
    mv "tmp-$name" "$name"
}
# 256 wide: rows that need no padding, which the engine decodes in place rather than copies.
wide="-f lavfi -i testsrc=size=256x144:rate=25:duration=2"
make h264_256.mp4 $wide -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12
make hevc_256.mkv $wide -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error
# 1080p, which one thread decodes too slowly for fast play: the decoder takes on frame
# threads part way through.
big="-f lavfi -i testsrc=size=1920x1080:rate=25:duration=2"
make big_h264.mp4 $big -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12
make big_hevc.mkv $big -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error
make big_mpeg4_bf.avi $big -pix_fmt yuv420p -c:v mpeg4 -bf 2 -g 12
make big_mpeg2.mpg $big -pix_fmt yuv420p -c:v mpeg2video -bf 2 -g 12 -f vob
# ... with sound, which goes on across the change: a container read by bytes, one by time.
big_tone="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"
make big_h264_tone.ts $big $big_tone -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12 -c:a aac -shortest
make big_h264_tone.mp4 $big $big_tone -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12 -c:a aac -shortest
make h264.mp4 $src $tone -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -c:a aac -shortest
make hevc.mkv $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error
make mpeg4.avi $src $tone -pix_fmt yuv420p -c:v mpeg4 -bf 0 -g 12 -c:a pcm_mulaw -shortest
make mjpeg.avi $src $tone -pix_fmt yuvj422p -c:v mjpeg -q:v 5 -c:a pcm_alaw -shortest
# MPEG-4 part 2 with B-frames in AVI: its packets carry decode timestamps only.
make mpeg4_bf.avi $src $tone -pix_fmt yuv420p -c:v mpeg4 -bf 2 -g 12 -c:a pcm_mulaw -shortest
make mpeg2.mpg $src -pix_fmt yuv420p -c:v mpeg2video -bf 2 -g 12 -f vob
make h264.ts $src $tone -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -c:a aac -shortest
make h264.ps $src -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -f vob
make raw.h264 $src -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -f h264
make raw.hevc $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=0:log-level=error -f hevc
make long.ts $long $long_tone -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -c:a aac -shortest
make long.ps $long -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -f vob
make long.h264 $long -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -f h264
make long_mpeg2.ts $long -pix_fmt yuv420p -c:v mpeg2video -bf 2 -g 12
make long.hevc $long -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=0:log-level=error -f hevc
# A clip with a creation time, for the date query.
make dated.mp4 $src -pix_fmt yuv420p -c:v libx264 -g 12 -metadata creation_time=2021-03-04T05:06:07Z
# Two recordings joined byte for byte, the later one's timestamps 600 s on: a jump forward in
# the middle of one transport stream, and (joined the other way round) a jump back.
make early.ts $src -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12
make late.ts $src -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -output_ts_offset 600
join() {
    name=$1
    shift
    [ -f "$name" ] && return 0
    cat "$@" >"tmp-$name"
    mv "tmp-$name" "$name"
}
join gap.ts early.ts late.ts
join back.ts late.ts early.ts
# One transport stream whose video changes codec half way (same PIDs, timestamps go on), in
# both directions.
make part264.ts $src -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12
make part265.ts $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error
make part264_late.ts $src -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 -output_ts_offset 2.08
make part265_late.ts $src -pix_fmt yuv420p -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:log-level=error -output_ts_offset 2.08
join h264_to_hevc.ts part264.ts part265_late.ts
join hevc_to_h264.ts part265.ts part264_late.ts
# Raw H.264 whose pictures carry timing messages (each a plain frame), at 30 frames a
# second: the soft telecine test marks every second picture to repeat a field.
make pic_struct.h264 -f lavfi -i testsrc=size=160x120:rate=30:duration=1.6 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -x264-params pic-struct=1 -f h264
# A picture without detail, told apart from the test pattern after a reset of the buffer.
make flat.ts -f lavfi -i color=c=gray:size=160x120:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12
# A 1280x720 picture: no colour space in the stream, shown as BT.709 from 720 lines up.
make hd720.mp4 -f lavfi -i testsrc=size=1280x720:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 -g 12
# Sound: two clips with their own tones (the sine source's amplitude is 1/8 of full scale),
# 3 s each, in the formats cameras record: AAC at 48 kHz, G.711 A-law at 8 kHz, MP2 at 44.1 kHz
# stereo (the tone at full level on both sides).
tsrc="-f lavfi -i testsrc=size=160x120:rate=25:duration=3"
make tone440.mp4 $tsrc -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
    -pix_fmt yuv420p -c:v libx264 -g 12 -c:a aac -shortest
make tone1000.avi $tsrc -f lavfi -i sine=frequency=1000:sample_rate=8000:duration=3 \
    -pix_fmt yuv420p -c:v mpeg4 -g 12 -c:a pcm_alaw -shortest
make tone1000.ts $tsrc -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 \
    -pix_fmt yuv420p -c:v libx264 -g 12 -af 'pan=stereo|c0=c0|c1=c0' -c:a mp2 -shortest
# An HD camera's colours on a small picture: BT.709, said so in the stream.
make bt709.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -pix_fmt yuv420p -c:v libx264 -g 12
# Lip sync: a white picture and a 1 kHz beep of 100 ms at the start of every second, black and
# silence between (AAC at 48 kHz, 5 s).
make sync.mp4 -f lavfi -i color=c=black:size=160x120:rate=25:duration=5 \
    -f lavfi -i "aevalsrc=0.125*sin(2*PI*1000*t)*lt(mod(t\,1)\,0.1):s=48000:d=5" \
    -vf "drawbox=c=white:t=fill:enable='lt(mod(n\,25)\,1)'" -pix_fmt yuv420p -c:v libx264 -g 12 -c:a aac -shortest
