// The tables of the media and device primitive sets, one per set, and their
// registration in order after the core set: graphics, vector paths, JPEG,
// text and fonts, sockets, sound and serial ports. The socket and
// serial-port sets need no media library. Each category opens with a "-----"
// row whose help text is the category's title. The entry points live in the
// files of their areas.
#include "libraries.h"
#include "media.h"
#include "mediasets.h"

// The rows of the sets that use the media libraries open them on first use.
template <PrimitiveFunction F>
static Obj withMedia(int nargs, Obj args[]) {
    // Each use in a table instantiates a separate function with F fixed at compile time, so a row
    // can hold a plain function pointer without a separate field for the real primitive. The check
    // runs on every call and comes before F, so F's body never starts unless the libraries are
    // ready. Otherwise the call answers nil and this wrapper reports no failure of its own. A
    // script can't tell that nil from an ordinary one by its value: nextEvent also answers nil for
    // an empty queue.
    return mediaLibrariesReady() ? F(nargs, args) : nilObj;
}

// clang-format off
static PrimitiveEntry graphicsPrimList[] = {
    {"-----", nullptr, "Graphics: Windows"},
    {"openWindow", withMedia<primOpenWindow>,
     "Open the graphics window. Arguments: [width height tryRetinaFlag title]"},
    {"closeWindow", withMedia<primCloseWindow>,
     "Close the graphics window."},
    {"clearBuffer", withMedia<primClearWindowBuffer>,
     "Clear the offscreen window buffer to a color. Ex. clearBuffer (color 255 0 0); flipBuffer"},
    {"showTexture", withMedia<primShowTexture>,
     "Draw the given texture. Draw to window buffer if dstTexture is nil. Arguments: dstTexture srcTexture [x y alpha xScale yScale rotationDegrees flip blendMode clipRect]"},
    {"flipBuffer", withMedia<primFlipWindowBuffer>,
     "Flip the onscreen and offscreen window buffers to make changes visible."},
    {"windowSize", withMedia<primWindowSize>,
     "Return an array containing the width and height of the window in logical and physical (high resolution) pixels."},
    {"setFullScreen", withMedia<primSetFullScreen>,
     "Set full screen mode. Argument: fullScreenFlag"},
    {"-----", nullptr, "Graphics: Textures"},
    {"createTexture", withMedia<primCreateTexture>,
     "Create a reference to new texture (a drawing surface in graphics memory). Arguments: width height [fillColor]. Ex. ref = (createTexture 100 100)"},
    {"destroyTexture", withMedia<primDestroyTexture>,
     "Destroy a texture reference. Ex. destroyTexture ref"},
    {"readTexture", withMedia<primReadTexture>,
     "Copy the given texture into the given bitmap. Arguments: bitmap texture"},
    {"updateTexture", withMedia<primUpdateTexture>,
     "Update the given texture from the given bitmap. Arguments: texture bitmap"},
    {"-----", nullptr, "Graphics: Drawing"},
    {"fillRect", withMedia<primFillRect>,
     "Draw a rectangle. Draw to window buffer if textureOrBitmap is nil. Arguments: textureOrBitmap color [x y width height blendMode]."},
    {"drawBitmap", withMedia<primDrawBitmap>,
     "Draw a bitmap. Draw to window buffer if textureOrBitmap is nil. Arguments: textureOrBitmap srcBitmap [x y alpha blendMode clipRect]"},
    {"drawLineOnBitmap", withMedia<primDrawLineOnBitmap>,
     "Draw a line on a bitmap. Only 1-pixel anti-aliased lines are supported. Arguments: dstBitmap x1 y1 x2 y2 [color lineWidth antiAliasFlag]"},
    {"unmultiplyAlpha", withMedia<primUnmultiplyAlpha>,
     "Unmultiply pre-multiplied alpha in the given bitmap. Arguments: bitmap"},
    {"interpolatedPixel", withMedia<primInterpolatedPixel>,
     "Return the interpolated color at the given location. x and y are 1-based. Store the result in the given color object, if provided. Arguments: bitmap x y [color]"},
    {"bitmapsTouch", withMedia<primBitmapsTouch>,
     "Return true if any corresponding pixels in the two bitmaps are not transparent (alpha < alphaThreshold). Arguments: bitmap1 bitmap2 [alphaThreshold]"},
    {"-----", nullptr, "Graphics: User Input"},
    {"nextEvent", withMedia<primNextEvent>,
     "Return a dictionary representing the next user input event, or nil if the queue is empty."},
    {"getClipboard", withMedia<primGetClipboard>,
     "Return the string from the clipboard, or the empty string if the cliboard is empty."},
    {"setClipboard", withMedia<primSetClipboard>,
     "Set the clipboard to the given string."},
    {"showKeyboard", withMedia<primShowKeyboard>,
     "Show or hide the on-screen keyboard on a touchsceen devices. Argument: true or false."},
};
// Each row is a name, a function and a help text, in that order. The heading row has a null
// function, so code that walks a table must test for null before calling. Square brackets in the
// help mark optional trailing arguments: cairoStroke can stop after color, but giving a capStyle
// means giving width and joinStyle before it, since arguments go by position.
static PrimitiveEntry cairoPrimList[] = {
    {"-----", nullptr, "Cairo Vector Graphics"},
    {"cairoFill", withMedia<primCairoFill>,
     "Fill a path on the given Bitmap. Arguments: bitmap, path, color"},
    {"cairoStroke", withMedia<primCairoStroke>,
     "Stroke a path on the given Bitmap. Arguments: bitmap, path, color [width, joinStyle, capStyle]"},
};
// Both rows are wrapped although they only convert between a bitmap and bytes and their help
// mentions no window. Where the media libraries can't be opened, encoding and decoding answer nil.
static PrimitiveEntry jpegPrimList[] = {
    {"-----", nullptr, "JPEG"},
    {"jpegEncode", withMedia<primJPEGEncode>,
     "Encode a bitmap as JPEG and return the binary data. Optional quality setting is 0 to 100. Arguments: bitmap [quality]"},
    {"jpegDecode", withMedia<primJPEGDecode>,
     "Decode JPEG data and return a bitmap. Arguments: jpegData"},
};
// These rows share one current font. Until a setFont succeeds, drawString, stringWidth, fontAscent
// and fontDescent fail with "No font", while fontNames and setFont work without one. A setFont
// that finds no such font answers nil and keeps the previous font. drawString takes the top-left
// corner: with y = 10 and an ascent of 14.2, the baseline falls at 10 + 15 = 25.
static PrimitiveEntry textAndFontPrimList[] = {
    {"-----", nullptr, "Graphics: Font and Text"},
    {"drawString", withMedia<primDrawString>,
     "Draw a string on a bitmap. Arguments: bitmap string [color x y]"},
    {"stringWidth", withMedia<primStringWidth>,
     "Return the width a string drawn with the current font. Arguments: string"},
    {"fontNames", withMedia<primFontNames>,
     "Return an array of available font names."},
    {"setFont", withMedia<primSetFont>,
     "Set the font size and name. Arguments: fontName fontSize"},
    {"fontAscent", withMedia<primFontAscent>,
     "Return the ascent of the current font (maximum character height above the baseline)"},
    {"fontDescent", withMedia<primFontDescent>,
     "Return the descent of the current font (maximum character descent below the baseline)"},
};
// The functions stand here bare. Wrapping them in withMedia would make networking answer nil on a
// machine where the media libraries can't be opened.
static PrimitiveEntry socketPrimList[] = {
    {"-----", nullptr, "Networking"},
    {"openClientSocket", primOpenClientSocket,
     "Open a new client socket for the given host and port. Arguments: hostName portNumber"},
    {"openServerSocket", primOpenServerSocket,
     "Open and return a new server socket. Arguments: portNumber"},
    {"acceptConnection", primAcceptConnection,
     "Accept an incoming connection on a server socket. Return the new connection socket, or nil if there isn't one. Arguments: serverSocket"},
    {"remoteAddress", primRemoteAddress,
     "Return the remote IP address of the given socket. Arguments: aSocket"},
    {"readSocket", primReadSocket,
     "Read and return a String (or BinaryData, if isBinary is true) from a socket. Arguments: aSocket [isBinary]"},
    {"writeSocket", primWriteSocket,
     "Write data to a socket and return the number of bytes written. Arguments: aSocket aStringOrBinaryData"},
    {"closeSocket", primCloseSocket,
     "Close a socket. Arguments: aSocket"},
    {"socketStatus", primSocketStatus,
     "Return true if the socket is open, nil otherwise. Arguments: aSocket"},
};
// Everything here is wrapped, even readWAVFile and fft, so these too answer nil without the media
// libraries. Stereo samples alternate left and right in one array, so 100 moments of stereo sound
// take 200 elements.
static PrimitiveEntry soundPrimList[] = {
    {"-----", nullptr, "Sound"},
    {"openAudio", withMedia<primOpenAudio>,
     "Open the audio output driver. Arguments: [bufferSize stereoFlag]"},
    {"closeAudio", withMedia<primCloseAudio>,
     "Close the audio output driver."},
    {"msecsUntilSamplesNeeded", withMedia<primMsecsUntilSamplesNeeded>,
     "Return the estimated milliseconds until sound samples are actually needed."},
    {"samplesNeeded", withMedia<primSamplesNeeded>,
     "Return the number of sound samples currently needed. Zero if there's is no room in the buffer."},
    {"writeSamples", withMedia<primWriteSamples>,
     "Write sound samples (an array of signed, 16-bit integers). If stereo, left and right channels are interleaved. Arguments: sampleArray"},
    {"readWAVFile", withMedia<primReadWAVFile>,
     "Read sound data from a WAV file. Arguments: fileName"},
    {"fft", withMedia<primFft>,
     "Return the Fast Fourier Transform (FFT) of an audio buffer. The argument must be an Array of Floats whose size is a power of 2."},
    {"sendMIDI", withMedia<primSendMIDI>,
     "Send a MIDI 2 or 3 byte MIDI message. Arguments: byte1 byte2 [byte3]"},
    {"startSpeech", withMedia<primStartSpeech>,
     "On platforms that suppot text-to-speech, speak the given text with the given voice and rate. Return the speech process id. Arguments: text voiceName"},
    {"stopSpeech", withMedia<primStopSpeech>,
     "Stop the speech with the given speech process id."},
    {"startAudioInput", withMedia<primStartAudioInput>,
     "Start audio input. Arguments: [bufferSize sampleRate]"},
    {"stopAudioInput", withMedia<primStopAudioInput>,
     "Stop audio input."},
    {"readAudioInput", withMedia<primReadAudioInput>,
     "Return an audio input buffer of sound samples in the range -32768 to 32767, or nil if no data is available."},
};
// Called directly, like the socket rows. The portID answered by openSerialPort is what the other
// three rows take as their first argument, so a script has to check it for nil before going on.
static PrimitiveEntry serialPortPrimList[] = {
    {"-----", nullptr, "Serial Port"},
    {"openSerialPort", primOpenSerialPort,
     "Open a serial port. Return the portID or nil on failure. Arguments: portName, baudRate"},
    {"closeSerialPort", primCloseSerialPort,
     "Close the given serial port. Arguments: portID"},
    {"readSerialPort", primReadSerialPort,
     "Read data from a serial port. Return a String or BinaryData object or nil. Arguments: portID [binaryFlag]"},
    {"writeSerialPort", primWriteSerialPort,
     "Write data to a serial port. Arguments: portID stringOrBinaryData"},
};
// clang-format on

void addMediaPrimitiveSets() {
    // Releases the cached fonts and clears the current one before the text primitives are
    // registered. Should this function run again, no font from earlier use stays held or current,
    // and scripts must call setFont before they draw or measure text.
    emptyFontCache();
    // This table has four heading rows, and a row belongs to the nearest heading above it, so
    // moving a row can change its category. The order of rows puts no order on calls, but
    // createTexture, readTexture and showTexture fail until a window's renderer exists.
    addPrimitiveSet(graphicsPrimList, tableRows(graphicsPrimList));
    // Registration passes only the table with its function addresses and calls no primitive here,
    // so it does not itself open the media libraries.
    addPrimitiveSet(cairoPrimList, tableRows(cairoPrimList));
    // The table is named twice and both names must agree. This one has 3 rows; paired with the
    // count of the 14-row sound table, it would be read past its end.
    addPrimitiveSet(jpegPrimList, tableRows(jpegPrimList));
    addPrimitiveSet(textAndFontPrimList, tableRows(textAndFontPrimList));
    // No set is registered conditionally: the names exist even where the media libraries are
    // absent, and the difference shows only when a wrapped primitive is called.
    addPrimitiveSet(socketPrimList, tableRows(socketPrimList));
    addPrimitiveSet(soundPrimList, tableRows(soundPrimList));
    // A new set needs its own line here as well as a table. The tables are static to this file, so
    // nothing elsewhere can register them by name.
    addPrimitiveSet(serialPortPrimList, tableRows(serialPortPrimList));
}
