/* Reads the first video stream of an AVI file through the Video for Windows
 * AVIFile API, frame by frame, as an AVI 1.0 host does: up to the stream's
 * length, or the first `count` frames when given. Prints what it read.
 *
 *   avifile_read FILE.avi [count]
 */
#include <windows.h>
#include <vfw.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: avifile_read FILE.avi [count]\n");
        return 2;
    }
    AVIFileInit();
    PAVIFILE file;
    HRESULT hr = AVIFileOpenA(&file, argv[1], OF_READ | OF_SHARE_DENY_WRITE, NULL);
    if (hr != 0) {
        printf("open failed: 0x%lx\n", (unsigned long)hr);
        return 1;
    }
    PAVISTREAM stream;
    hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
    if (hr != 0) {
        printf("no video stream: 0x%lx\n", (unsigned long)hr);
        return 1;
    }
    LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
    LONG count = argc > 2 ? atol(argv[2]) : length;
    static char buffer[32 << 20];
    LONG read = 0;
    for (LONG i = start; i < start + count; ++i) {
        LONG bytes = 0, samples = 0;
        hr = AVIStreamRead(stream, i, 1, buffer, sizeof buffer, &bytes, &samples);
        if (hr != 0) {
            printf("frame %ld: read failed: 0x%lx\n", (long)i, (unsigned long)hr);
            break;
        }
        ++read;
    }
    printf("stream length %ld, frames read %ld\n", (long)length, (long)read);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    AVIFileExit();
    return read == count ? 0 : 1;
}
