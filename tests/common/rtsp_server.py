#!/usr/bin/python3
# A loopback RTSP server for the tests: serves an Annex-B H.264 file (or, for
# "testsrc", ten 320x240 test pictures) on /test, optionally behind Basic or
# Digest authentication; it also answers RTSP tunnelled over HTTP. "livesrc"
# serves endless live test pictures.
# Prints the port it bound, then one line per request it receives:
#   "REQ <monotonic ms> <METHOD> <Transport header or ->"
# and for each header named in RTSP_SERVER_LOG_HEADERS (comma-separated):
#   "HDR <METHOD> <name>: <value>"
# and, for each RTCP receiver report a client sends, what the server's RTP
# session read from its report block:
#   "RR <media index> <fraction lost> <packets lost> <extended highest sequence> <jitter>"
# and for each RTP packet of the first stream that carries a decoder
# configuration in band (an H.264 SPS, an MPEG-4 VOL):
#   "CFG <payload type>"
# RTSP_SERVER_VIDEO_PT sets the video payload type (96 unless given).
# RTSP_SERVER_SETS=sdp (with "testsrc"): the parameter sets in the SDP's
# sprop-parameter-sets and in band only once, with the encoder's first picture.
# A file.m4v (MPEG-4 part 2) goes through rtpmp4vpay at its defaults: the
# configuration in the SDP's config. A file.mp4 (H.264) goes through qtdemux
# and rtph264pay at their defaults: the parameter sets in the SDP only. "mpeg4+h264" announces two video
# streams of a live test source, MPEG-4 first (96) and H.264 second (97).
# With RTSP_SERVER_TLS_CERT and RTSP_SERVER_TLS_KEY (PEM files) it speaks RTSP
# over TLS only.
# A file.mkv (H.264 and PCM) serves both streams of the file.
# Usage: rtsp_server.py file.h264|file.m4v|file.mp4|file.mkv|testsrc|livesrc|mpeg4+h264 none|basic|digest [user password [session_timeout_s]]
# (user and password "-" with none).
import os
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

Gst.init(None)
path, mode = sys.argv[1], sys.argv[2]
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")
factory = GstRtspServer.RTSPMediaFactory()
# RTSP_SERVER_AUDIO adds an audio stream of a live sine tone beside the
# video, each payloader at its defaults: "1" or "pcmu" G.711 at 8 kHz (PT 0),
# "g726" G.726-32 at 8 kHz in RFC 3551 packing (PT 97), "aac" AAC-LC at
# 16 kHz mono (PT 99), "aac-stereo" AAC-LC at 48 kHz stereo with the tone on
# the left only (PT 99; no intensity or M/S stereo, which would spread it).
# RTSP_SERVER_TONE_HZ sets the tone's frequency (1000 unless given); its
# amplitude is half full scale.
# RTSP_SERVER_AUDIO_FILE instead serves the encoded sound of a file as it is,
# demuxed by its extension (.wav, .mkv, .m4a or .mp4) and payloaded for the
# kind ("pcmu", "g726" with its code words in AAL2 order as libavcodec
# writes them, "aac" or "aac-stereo"); each session reads it from its start.
audio_kind = os.environ.get("RTSP_SERVER_AUDIO", "")
audio_file = os.environ.get("RTSP_SERVER_AUDIO_FILE", "")
tone = "audiotestsrc is-live=true freq=%s volume=0.5" % os.environ.get("RTSP_SERVER_TONE_HZ", "1000")
demuxers = {".wav": "wavparse", ".mkv": "matroskademux", ".m4a": "qtdemux", ".mp4": "qtdemux"}
payloaders = {"pcmu": "rtppcmupay name=pay1 pt=0", "g726": "rtpg726pay name=pay1 pt=97 force-aal2=false",
              "aac": "rtpmp4gpay name=pay1 pt=99", "aac-stereo": "rtpmp4gpay name=pay1 pt=99"}
audio = {
    "1": " %s ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0 " % tone,
    "pcmu": " %s ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0 " % tone,
    "g726": " %s ! audio/x-raw,rate=8000,channels=1 ! avenc_g726 bitrate=32000 "
            "! rtpg726pay name=pay1 pt=97 force-aal2=false " % tone,
    "aac": " %s ! audio/x-raw,rate=16000,channels=1 ! avenc_aac ! rtpmp4gpay name=pay1 pt=99 " % tone,
    "aac-stereo": " %s ! audio/x-raw,rate=48000,channels=2 ! audiopanorama panorama=-1 method=simple "
                  "! audioconvert ! avenc_aac aac-is=false aac-ms=false bitrate=128000 ! rtpmp4gpay name=pay1 pt=99 " % tone,
}.get(audio_kind, " ")
if audio_file:
    audio = " filesrc location=%s ! %s ! %s " % (audio_file, demuxers[os.path.splitext(audio_file)[1]],
                                                 payloaders[audio_kind])
video_pt = int(os.environ.get("RTSP_SERVER_VIDEO_PT", "96"))
if path == "mpeg4+h264":
    factory.set_launch(
        "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! tee name=t "
        "t. ! queue ! avenc_mpeg4 ! rtpmp4vpay name=pay0 pt=96 "
        "t. ! queue ! x264enc tune=zerolatency ! rtph264pay name=pay1 pt=97 config-interval=-1 )")
elif path.endswith(".mkv"):
    # H.264 and 16-bit PCM in Matroska: the video as it is, the sound as
    # G.711 at 8 kHz, each payloader at its default payload type.
    factory.set_launch(
        "( filesrc location=%s ! matroskademux name=d "
        "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 config-interval=-1 "
        "d.audio_0 ! queue ! audioconvert ! audioresample ! audio/x-raw,rate=8000,channels=1 "
        "! mulawenc ! rtppcmupay name=pay1 )" % path)
elif path.endswith(".m4v"):
    factory.set_launch(
        "( filesrc location=%s ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=%d" % (path, video_pt) + audio + ")")
elif path.endswith(".mp4"):
    # H.264 in MP4 (made by ffmpeg at its defaults: the parameter sets in the
    # file's header, none in the pictures) through rtph264pay at its defaults.
    factory.set_launch("( filesrc location=%s ! qtdemux ! rtph264pay name=pay0 pt=%d" % (path, video_pt) + audio + ")")
elif path == "testsrc" and os.environ.get("RTSP_SERVER_SETS") == "sdp":
    factory.set_launch(
        "( videotestsrc num-buffers=10 ! video/x-raw,width=320,height=240,framerate=10/1 "
        "! x264enc tune=zerolatency ! video/x-h264,stream-format=avc ! rtph264pay name=pay0 pt=%d config-interval=0"
        % video_pt + audio + ")")
elif path == "livesrc":
    # Endless live H.264 pictures, for sessions that run as long as a test needs.
    factory.set_launch(
        "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 "
        "! x264enc tune=zerolatency ! rtph264pay name=pay0 pt=%d config-interval=-1" % video_pt + audio + ")")
elif path == "testsrc":
    factory.set_launch(
        "( videotestsrc num-buffers=10 ! video/x-raw,width=320,height=240,framerate=10/1 "
        "! x264enc tune=zerolatency ! rtph264pay name=pay0 pt=%d config-interval=-1" % video_pt + audio + ")")
else:
    factory.set_launch(
        "( filesrc location=%s ! h264parse ! rtph264pay name=pay0 pt=%d config-interval=-1%s)" % (path, video_pt, audio))
log_lock = threading.Lock()


def emit(line):
    # One write per line: the streaming threads log beside the main loop.
    with log_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


logged_headers = [h for h in os.environ.get("RTSP_SERVER_LOG_HEADERS", "").split(",") if h]
if mode != "none":
    user, password = sys.argv[3], sys.argv[4]
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    if mode == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    else:
        auth.add_digest(user, password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role("user", "media.factory.access", True)
    permissions.add_permission_for_role("user", "media.factory.construct", True)
    factory.set_permissions(permissions)
tls_cert = os.environ.get("RTSP_SERVER_TLS_CERT")
if tls_cert:
    auth = server.get_auth()
    if auth is None:
        # Anonymous viewers get the role that may open the media.
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "anonymous")
        auth.set_default_token(token)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("anonymous", "media.factory.access", True)
        permissions.add_permission_for_role("anonymous", "media.factory.construct", True)
        factory.set_permissions(permissions)
        server.set_auth(auth)
    auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(tls_cert, os.environ["RTSP_SERVER_TLS_KEY"]))
server.get_mount_points().add_factory("/test", factory)


def log(method):
    def handler(client, context):
        transport = "-"
        if context.request is not None:
            res, value = context.request.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
            if res == GstRtsp.RTSPResult.OK and value:
                transport = value
        emit("REQ %d %s %s" % (int(time.monotonic() * 1000), method, transport))
        for name in logged_headers:
            if context.request is None:
                break
            res, value = context.request.get_header_by_name(name, 0)
            if res == GstRtsp.RTSPResult.OK and value is not None:
                emit("HDR %s %s: %s" % (method, name, value))
    return handler


def on_client(server, client):
    for signal, method in (("options-request", "OPTIONS"), ("describe-request", "DESCRIBE"),
                           ("setup-request", "SETUP"), ("play-request", "PLAY"), ("pause-request", "PAUSE"),
                           ("get-parameter-request", "GET_PARAMETER"), ("teardown-request", "TEARDOWN")):
        client.connect(signal, log(method))


    if len(sys.argv) > 5:
        client.connect("new-session", lambda c, session: session.set_timeout(int(sys.argv[5])))


def log_reports(factory, media):
    def watch(index, session):
        def on_active(session, source):
            # A receiver's source: "have-rb" and "rb-*" are the report block it sent.
            stats = source.get_property("stats")
            if not stats.get_value("internal") and stats.get_value("have-rb"):
                emit("RR %d %d %d %d %d" % (index, stats.get_value("rb-fractionlost"),
                                            stats.get_value("rb-packetslost"),
                                            stats.get_value("rb-exthighestseq"), stats.get_value("rb-jitter")))
        session.connect("on-ssrc-active", on_active)

    def on_prepared(media):
        for i in range(media.n_streams()):
            watch(i, media.get_stream(i).get_rtpsession())
    media.connect("prepared", on_prepared)


def carries_configuration(h264, payload):
    if not h264:  # MPEG-4: a video object layer start code anywhere
        return any(payload[k:k + 3] == b"\x00\x00\x01" and 0x20 <= payload[k + 3] <= 0x2f
                   for k in range(len(payload) - 3))
    if not payload:
        return False
    nal = payload[0] & 0x1f
    if nal == 7:
        return True
    if nal == 28:  # FU-A: the start of a fragmented SPS
        return len(payload) > 1 and payload[1] & 0x80 != 0 and payload[1] & 0x1f == 7
    if nal == 24:  # STAP-A
        at = 1
        while at + 3 <= len(payload):
            if payload[at + 2] & 0x1f == 7:
                return True
            at += 2 + (payload[at] << 8 | payload[at + 1])
    return False


def log_configuration(factory, media):
    pay = media.get_element().get_by_name("pay0")
    if pay is None:
        return
    h264 = pay.get_factory().get_name() == "rtph264pay"

    def check(buffer):
        ok, m = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return
        data = bytes(m.data)
        buffer.unmap(m)
        payload = data[12 + 4 * (data[0] & 15):] if len(data) >= 12 else b""
        if carries_configuration(h264, payload):
            emit("CFG %d" % (data[1] & 127))

    def probe(pad, info):
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            buffers = info.get_buffer_list()
            for i in range(buffers.length()):
                check(buffers.get(i))
        else:
            check(info.get_buffer())
        return Gst.PadProbeReturn.OK
    pay.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, probe)


factory.connect("media-constructed", log_reports)
factory.connect("media-constructed", log_configuration)
server.connect("client-connected", on_client)
server.attach(None)
emit(str(server.get_bound_port()))
GLib.timeout_add_seconds(120, lambda: sys.exit(0))
GLib.MainLoop().run()
