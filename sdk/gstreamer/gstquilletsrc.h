/* quilletsrc, registered by the plug-in beside quilletsink. */
#ifndef GST_QUILLET_SRC_H
#define GST_QUILLET_SRC_H

#include <gst/gst.h>

gboolean gst_quillet_src_register(GstPlugin* plugin);

#endif
