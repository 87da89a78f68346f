/* A GStreamer plugin for tests only: a device provider whose cameras and microphones are test sources.
 * Loaded through GST_PLUGIN_PATH; nothing else in the build uses it.
 *
 * Devices, in the order the provider adds them:
 *   Video/Source  "Studio Cam 4K Pro"   videotestsrc pattern "red"    (kelvra.fake.pattern=red)
 *   Video/Source  "Studio Cam 4K Pro"   videotestsrc pattern "blue"   (kelvra.fake.pattern=blue)
 *   Audio/Source  "Microphone (Studio Cam 4K Pro)"                 audiotestsrc 440 Hz
 *   Audio/Source  "Headset Microphone"                             audiotestsrc 660 Hz, no properties
 *   Audio/Source  "Monitor of Studio Cam 4K Pro Studio Speakers"   audiotestsrc 880 Hz, device.class=monitor
 *
 * It also registers stand-ins named "pipewiredeviceprovider" and "libcameraprovider", which list the
 * camera a second time as "Studio Cam 4K Pro (PipeWire)" and "Studio Cam 4K Pro (libcamera)" unless they
 * are switched off.
 *
 * KELVRA_FAKE_DEVICES_LOG   a file that gets one line "start <thread name>" each time the provider starts
 * KELVRA_FAKE_DEVICES_HOLD  while this file exists, starting waits (at most 20 s)
 * KELVRA_FAKE_DEVICES_FAIL  when set, starting fails
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gst/gst.h>

/* GST_PLUGIN_DEFINE reads this macro by itself for the source module field, so it has to be
   defined before the plugin definition at the end. */
#define PACKAGE "kelvra-tests"

/* ---------------------------------------------------------------- the device */

typedef struct {
    GstDevice parent;
    /* Both strings are owned copies, filled in by camera() or microphone() after g_object_new and
       freed in finalize. */
    gchar* factory;
    gchar* pattern; /* videotestsrc pattern, or NULL */
    gdouble freq;   /* audiotestsrc frequency */
} KelvraFakeDevice;

typedef struct {
    GstDeviceClass parent_class;
} KelvraFakeDeviceClass;

GType kelvra_fake_device_get_type(void);
G_DEFINE_TYPE(KelvraFakeDevice, kelvra_fake_device, GST_TYPE_DEVICE)

static GstElement* kelvra_fake_device_create_element(GstDevice* device, const gchar* name) {
    KelvraFakeDevice* self = (KelvraFakeDevice*)device;
    GstElement* e = gst_element_factory_make(self->factory, name);
    if (e == NULL) return NULL;
    /* A live source produces buffers at the pace of the clock, as a capture device would, not as
       fast as downstream takes them. */
    g_object_set(e, "is-live", TRUE, NULL);
    /* The pattern is an enum property, so its name is parsed from text; g_object_set would take
       the pointer itself for the number. */
    if (self->pattern != NULL) gst_util_set_object_arg(G_OBJECT(e), "pattern", self->pattern);
    /* freq is 0 for cameras, which keeps these audio properties away from videotestsrc, where they
       do not exist. */
    if (self->freq > 0) g_object_set(e, "freq", self->freq, "volume", 0.2, NULL);
    return e;
}

/* g_free accepts NULL, which covers a microphone's missing pattern. The parent's finalize runs
   last because it tears down the base of the same object. */
static void kelvra_fake_device_finalize(GObject* object) {
    KelvraFakeDevice* self = (KelvraFakeDevice*)object;
    g_free(self->factory);
    g_free(self->pattern);
    G_OBJECT_CLASS(kelvra_fake_device_parent_class)->finalize(object);
}

static void kelvra_fake_device_class_init(KelvraFakeDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = kelvra_fake_device_create_element;
    G_OBJECT_CLASS(klass)->finalize = kelvra_fake_device_finalize;
}

/* GObject hands out zeroed instances, so pattern starts as NULL and freq as 0; create_element
   relies on both. */
static void kelvra_fake_device_init(KelvraFakeDevice* self) { (void)self; }

/* The new device keeps its own hold on caps and props, so the local ones are released here. The
   result carries a floating reference, which the provider takes over when the device is added. The
   pattern goes into the public properties, where two cameras of one name can be told apart, and
   into the field that create_element reads. */
static GstDevice* camera(const gchar* name, const gchar* pattern) {
    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    GstStructure* props = gst_structure_new("kelvra-fake", "kelvra.fake.pattern", G_TYPE_STRING, pattern, NULL);
    KelvraFakeDevice* d = g_object_new(kelvra_fake_device_get_type(), "display-name", name, "device-class",
                                       "Video/Source", "caps", caps, "properties", props, NULL);
    gst_caps_unref(caps);
    gst_structure_free(props);
    d->factory = g_strdup("videotestsrc");
    d->pattern = g_strdup(pattern);
    return GST_DEVICE(d);
}

static GstDevice* microphone(const gchar* name, gdouble freq, const gchar* device_class) {
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-raw");
    GstStructure* props = NULL;
    /* props stays NULL without a device class, hence the check before gst_structure_free, which
       does not take NULL. */
    if (device_class != NULL)
        props = gst_structure_new("kelvra-fake", "device.class", G_TYPE_STRING, device_class, NULL);
    KelvraFakeDevice* d = g_object_new(kelvra_fake_device_get_type(), "display-name", name, "device-class",
                                       "Audio/Source", "caps", caps, "properties", props, NULL);
    gst_caps_unref(caps);
    if (props != NULL) gst_structure_free(props);
    d->factory = g_strdup("audiotestsrc");
    d->freq = freq;
    return GST_DEVICE(d);
}

/* Creates fresh devices on each call, so probe and start do not share objects. */
static GList* all_devices(void) {
    GList* list = NULL;
    list = g_list_append(list, camera("Studio Cam 4K Pro", "red"));
    list = g_list_append(list, camera("Studio Cam 4K Pro", "blue"));
    list = g_list_append(list, microphone("Microphone (Studio Cam 4K Pro)", 440.0, "sound"));
    list = g_list_append(list, microphone("Headset Microphone", 660.0, NULL));
    list = g_list_append(list, microphone("Monitor of Studio Cam 4K Pro Studio Speakers", 880.0, "monitor"));
    return list;
}

/* ---------------------------------------------------------------- the provider */

typedef struct {
    GstDeviceProvider parent;
} KelvraFakeDeviceProvider;

typedef struct {
    GstDeviceProviderClass parent_class;
} KelvraFakeDeviceProviderClass;

GType kelvra_fake_device_provider_get_type(void);
G_DEFINE_TYPE(KelvraFakeDeviceProvider, kelvra_fake_device_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* kelvra_fake_device_provider_probe(GstDeviceProvider* provider) {
    (void)provider;
    return all_devices();
}

static gboolean kelvra_fake_device_provider_start(GstDeviceProvider* provider) {
    /* The log line is written before the wait and the failure check, so a held or failing start
       leaves its line too. */
    const char* log = g_getenv("KELVRA_FAKE_DEVICES_LOG");
    if (log != NULL) {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        FILE* f = fopen(log, "a");
        if (f != NULL) {
            fprintf(f, "start %s\n", name);
            fclose(f);
        }
    }
    const char* hold = g_getenv("KELVRA_FAKE_DEVICES_HOLD");
    /* 2000 rounds of 10 ms make the 20 s limit; after that the start goes on even if the file is
       still there. hold is tested first so that access() never gets NULL. */
    for (int i = 0; hold != NULL && i < 2000 && access(hold, F_OK) == 0; ++i) g_usleep(10000);
    /* Only the presence of the variable counts, so an empty value fails the start as well. No
       device has been added yet. */
    if (g_getenv("KELVRA_FAKE_DEVICES_FAIL") != NULL) return FALSE;
    GList* list = all_devices();
    /* Adding takes over each floating reference, so only the list nodes are left to free. */
    for (GList* l = list; l != NULL; l = l->next) gst_device_provider_device_add(provider, GST_DEVICE(l->data));
    g_list_free(list);
    return TRUE;
}

static void kelvra_fake_device_provider_stop(GstDeviceProvider* provider) {
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l != NULL; l = l->next) gst_device_provider_device_remove(provider, GST_DEVICE(l->data));
    g_list_free_full(devices, gst_object_unref);
}

static void kelvra_fake_device_provider_class_init(KelvraFakeDeviceProviderClass* klass) {
    GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
    dp->probe = kelvra_fake_device_provider_probe;
    dp->start = kelvra_fake_device_provider_start;
    dp->stop = kelvra_fake_device_provider_stop;
    /* A GstDeviceMonitor picks providers by these class words, so Source, Audio and Video must all
       be there for both camera and microphone filters to match. */
    gst_device_provider_class_set_static_metadata(dp, "Kelvra test devices", "Source/Audio/Video",
                                                  "Cameras and microphones made of test sources", "Kelvra");
}

static void kelvra_fake_device_provider_init(KelvraFakeDeviceProvider* self) { (void)self; }

/* ---------------------------------------------------------------- the stand-ins for other providers */

typedef struct {
    GstDeviceProvider parent;
} KelvraSecondProvider;

typedef struct {
    GstDeviceProviderClass parent_class;
    const gchar* suffix;
} KelvraSecondProviderClass;

static GList* second_devices(GstDeviceProvider* provider) {
    /* The class of the actual instance decides the name: the type registered with "PipeWire" lists
       "Studio Cam 4K Pro (PipeWire)". */
    const KelvraSecondProviderClass* klass = (const KelvraSecondProviderClass*)G_OBJECT_GET_CLASS(provider);
    gchar* name = g_strdup_printf("Studio Cam 4K Pro (%s)", klass->suffix);
    GList* list = g_list_append(NULL, camera(name, "green"));
    g_free(name);
    return list;
}

static gboolean second_start(GstDeviceProvider* provider) {
    GList* list = second_devices(provider);
    for (GList* l = list; l != NULL; l = l->next) gst_device_provider_device_add(provider, GST_DEVICE(l->data));
    g_list_free(list);
    return TRUE;
}

/* suffix is the class_data from second_type. Only the pointer is stored, so the string must
   outlive the class; the callers pass literals. */
static void second_class_init(gpointer klass, gpointer suffix) {
    GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
    ((KelvraSecondProviderClass*)klass)->suffix = suffix;
    dp->probe = second_devices;
    dp->start = second_start;
    dp->stop = kelvra_fake_device_provider_stop;
    gst_device_provider_class_set_static_metadata(dp, "Kelvra second listing", "Source/Audio/Video",
                                                  "The test camera listed once more", "Kelvra");
}

/* Registers a type on each call without looking for an existing one, so a type name may be used
   only once per process. */
static GType second_type(const gchar* type_name, const gchar* suffix) {
    const GTypeInfo info = {
        sizeof(KelvraSecondProviderClass), NULL, NULL, second_class_init, NULL, suffix,
        sizeof(KelvraSecondProvider),      0,    NULL, NULL,
    };
    return g_type_register_static(GST_TYPE_DEVICE_PROVIDER, type_name, &info, 0);
}

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_device_provider_register(plugin, "kelvrafakedeviceprovider", GST_RANK_PRIMARY,
                                        kelvra_fake_device_provider_get_type()) &&
           gst_device_provider_register(plugin, "pipewiredeviceprovider", GST_RANK_PRIMARY,
                                        second_type("KelvraFakePipeWireProvider", "PipeWire")) &&
           gst_device_provider_register(plugin, "libcameraprovider", GST_RANK_PRIMARY,
                                        second_type("KelvraFakeLibcameraProvider", "libcamera"));
}

/* The name is unquoted because it is pasted into the entry symbol. GStreamer derives that symbol
   from the library's file name, so the two must agree. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kelvrafakedevices, "Test-only capture devices", plugin_init,
                  "1.0", "Proprietary", PACKAGE, "https://kelvra.invalid/")
