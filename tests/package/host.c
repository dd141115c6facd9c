/* A host built the way a user of the installed package builds one: the
 * header alone at compile time, the plug-in opened at run time. It writes a
 * second of 48 kHz stereo PCM into an AVI file through the single-stream
 * table.
 *
 *   host OUT.avi
 *
 * HOST_PLUGIN (the installed plug-in) and HOST_VERSION (the version the
 * package reports) come from find_package or pkg-config.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mx_qorn/mx_qorn.h>

#if !defined(MXQ_VERSION_MAJOR) || !defined(MXQ_VERSION_MINOR) || !defined(MXQ_VERSION_PATCH) || \
    MXQ_VERSION != MXQ_VERSION_MAJOR * 10000 + MXQ_VERSION_MINOR * 100 + MXQ_VERSION_PATCH
#error "the header's version macros are not testable at compile time"
#endif

static int fail(const char* what) {
    fprintf(stderr, "host: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: host OUT.avi");
    if (strcmp(MXQ_VERSION_STRING, HOST_VERSION) != 0) {
        fprintf(stderr, "host: header version %s, package version %s\n", MXQ_VERSION_STRING, HOST_VERSION);
        return 1;
    }

    void* plugin = dlopen(HOST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        fprintf(stderr, "host: dlopen %s: %s\n", HOST_PLUGIN, dlerror());
        return 1;
    }
    GetFileFormatsFunc getFormats;
    /* POSIX: a function pointer from dlsym's object pointer, through memcpy. */
    void* symbol = dlsym(plugin, "GetFileFormats");
    if (!symbol) return fail("no GetFileFormats");
    memcpy(&getFormats, &symbol, sizeof getFormats);

    const FileFormatDesc* entry = getFormats();
    while (entry && entry->fourcc && entry->fourcc != MXQ_FOURCC('A', 'V', 'I', ' ')) ++entry;
    if (!entry || !entry->fourcc) return fail("no 'AVI ' entry in the single-stream table");

    EncParam* param = calloc(1, sizeof *param);
    if (!param) return fail("out of memory");
    param->noVideo = 1;
    param->noSubpicture = 1;
    param->fileFourcc = MXQ_FOURCC('A', 'V', 'I', ' ');
    param->audio.streamfourcc = MXQ_FOURCC('P', 'C', 'M', ' ');
    param->audio.samplerate = 48000;
    param->audio.channel = 2;
    param->audio.bitsPerSample = 16;
    param->audio.bitrate = 48000 * 2 * 16;

    MxqChar name[4096];
    size_t n = strlen(argv[1]);
    if (n >= sizeof name / sizeof name[0]) return fail("output name too long");
    for (size_t i = 0; i <= n; ++i) name[i] = (MxqChar)(unsigned char)argv[1][i];

    void* file = entry->slots[MXQ_SLOT_CREATE_MEDIA_FILE].CreateMediaFile(name, param);
    if (!file) return fail("CreateMediaFile refused the file");

    /* Ten buffers of 100 ms, a 440 Hz tone. */
    enum { frames = 4800 };
    static int16_t samples[frames * 2];
    for (int buffer = 0; buffer < 10; ++buffer) {
        for (int i = 0; i < frames; ++i) {
            double t = (double)(buffer * frames + i) / 48000.0;
            samples[2 * i] = samples[2 * i + 1] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * t));
        }
        AudioSampleDesc desc;
        memset(&desc, 0, sizeof desc);
        desc.data = (const uint8_t*)samples;
        desc.length = (int32_t)sizeof samples;
        if (entry->slots[MXQ_SLOT_WRITE_AUDIO_DATA].WriteAudioData(file, &desc, NULL) < 0)
            return fail("WriteAudioData refused a buffer");
    }
    entry->slots[MXQ_SLOT_CLOSE_MEDIA_FILE].CloseMediaFile(file);
    free(param);
    dlclose(plugin);
    return 0;
}
