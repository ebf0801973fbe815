#!/usr/bin/python3
"""Renders a GStreamer Editing Services timeline as Pitivi builds one: clip A
on the upper layer with the frei0r filter as its effect, clip B on the layer
below, Completion keyframed from 0 at the first frame to 1 at the last
(a GstController control source, as Pitivi's keyframes are). Writes the
timeline's frames as raw RGBA.

usage: ges_render.py A B OUT.rgba WIDTH HEIGHT FRAMES [PROPERTY=VALUE...]
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GES", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import GES, Gst, GstController  # noqa: E402


def main(argv):
    a, b, out, width, height, frames = argv[1:7]
    width, height, frames = int(width), int(height), int(frames)
    Gst.init(None)
    GES.init()
    rate = 25
    length = frames * Gst.SECOND // rate

    timeline = GES.Timeline.new()
    track = GES.VideoTrack.new()
    # RGBA all the way, so that the layers are composited without a trip
    # through YUV.
    track.set_restriction_caps(Gst.Caps.from_string(
        f"video/x-raw,format=RGBA,width={width},height={height},framerate={rate}/1"))
    timeline.add_track(track)
    upper = timeline.append_layer()
    lower = timeline.append_layer()
    clips = []
    for layer, path in ((upper, a), (lower, b)):
        asset = GES.UriClipAsset.request_sync(Gst.filename_to_uri(path))
        clips.append(layer.add_asset(asset, 0, 0, length, GES.TrackType.VIDEO))
    # The bare element name, as Pitivi makes effects (it finds an effect's
    # panel by its whole description), then the properties one by one.
    effect = GES.Effect.new("frei0r-filter-zt-raycurtain")
    if not clips[0].add(effect):
        raise SystemExit("ges_render: the effect could not be added")
    for setting in argv[7:]:
        name, _, text = setting.partition("=")
        try:
            value = float(text)
        except ValueError:
            value = {"true": True, "false": False}.get(text, text)
        if not effect.set_child_property(name, value):
            raise SystemExit(f"ges_render: cannot set {setting}")
    control = GstController.InterpolationControlSource()
    control.set_property("mode", GstController.InterpolationMode.LINEAR)
    effect.set_control_source(control, "completion", "direct")
    control.set(0, 0.0)
    control.set((frames - 1) * Gst.SECOND // rate, 1.0)
    timeline.commit_sync()

    pipeline = GES.Pipeline.new()
    pipeline.set_timeline(timeline)
    pipeline.set_mode(GES.PipelineFlags.FULL_PREVIEW)
    sink = Gst.ElementFactory.make("appsink")
    sink.set_property("caps", Gst.Caps.from_string("video/x-raw,format=RGBA"))
    sink.set_property("sync", False)
    pipeline.preview_set_video_sink(sink)
    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    message = bus.timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.ASYNC_DONE | Gst.MessageType.ERROR)
    if message is None or message.type == Gst.MessageType.ERROR:
        raise SystemExit("ges_render: the timeline does not play: %s" %
                         (message.parse_error()[0].message if message else "timeout"))
    written = 0
    with open(out, "wb") as file:
        while written < frames:
            sample = sink.emit("pull-sample")
            if sample is None:
                break
            buffer = sample.get_buffer()
            ok, info = buffer.map(Gst.MapFlags.READ)
            if not ok:
                raise SystemExit("ges_render: cannot read a frame")
            file.write(bytes(info.data)[: width * height * 4])
            buffer.unmap(info)
            written += 1
    pipeline.set_state(Gst.State.NULL)
    if written != frames:
        raise SystemExit(f"ges_render: {written} of {frames} frames")


if __name__ == "__main__":
    main(sys.argv)
