#!/bin/sh
# Carries a channel to another machine and into a block there, where a Quillet source shows it.
# The frames go as RTP over UDP, raw and lossless, with their caps inside the stream (rtpgstpay),
# so the receiver follows every change of size: for a local network (1280 x 720 at 30 frames a
# second is about 900 Mbit/s; put videoscale or an encoder in for anything slower).
#   On the machine that composes the scene: examples/gstreamer/bridge.sh receive CHANNEL [PORT]
#   On the machine whose companion writes:  examples/gstreamer/bridge.sh send CHANNEL HOST [PORT]
# Both sides need quilletsrc/quilletsink on GST_PLUGIN_PATH (build/run/gstreamer-1.0) and
# gstreamer1.0-plugins-good. Start the receiver first: what is sent before it listens is lost, and
# it learns the caps again only with the next frames (once a second while they come). Ctrl+C ends
# either side. The receiver listens on every address unless QUILLET_BRIDGE_ADDRESS names one
# (127.0.0.1 keeps it on this machine).
#
# The sender's RTP packets hold up to QUILLET_BRIDGE_MTU bytes (64000 unless set): a frame of
# 1920 x 1080 is about 130 of them, where packets of 1400 bytes would be some 6,000 and more than
# the two pipelines can handle 60 times a second. On a network, IP splits each packet into
# fragments of the link's size and joins them again; where a network drops fragmented packets,
# set QUILLET_BRIDGE_MTU=1400 on the sender.
set -eu
usage() { echo "usage: $0 receive CHANNEL [PORT] | $0 send CHANNEL HOST [PORT]" >&2; exit 2; }
[ $# -ge 2 ] || usage
role=$1 channel=$2
case $role in
  send)
    [ $# -ge 3 ] && [ $# -le 4 ] || usage
    exec gst-launch-1.0 -e quilletsrc channel="$channel" ! rtpgstpay config-interval=1 mtu="${QUILLET_BRIDGE_MTU:-64000}" ! \
        udpsink host="$3" port="${4:-5004}" sync=false ;;
  receive)
    [ $# -le 3 ] || usage
    # A receive buffer of 32 MiB holds a few large frames; a user may ask for no more than the
    # kernel's net.core.rmem_max, and asking for more only earns a warning.
    wanted=33554432 buffer=0
    limit=$(cat /proc/sys/net/core/rmem_max 2>/dev/null || true)
    case $limit in
      ''|*[!0-9]*) ;;  # unknown: the element's default
      *) buffer=$((limit < wanted ? limit : wanted))
         [ "$limit" -ge "$wanted" ] ||
           echo "$0: the kernel lets the receive buffer hold $limit bytes (net.core.rmem_max), less than the $wanted bytes that keep large frames from being dropped; raise it with: sudo sysctl -w net.core.rmem_max=$wanted" >&2 ;;
    esac
    exec gst-launch-1.0 -e udpsrc address="${QUILLET_BRIDGE_ADDRESS:-0.0.0.0}" port="${3:-5004}" buffer-size="$buffer" \
        caps="application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST" ! \
        rtpgstdepay ! quilletsink channel="$channel" sync=false ;;
  *) usage ;;
esac
