/*
 * TiffPeer: an independent TIFF reader/writer for interoperability tests and
 * benchmarks, built only on the JDK's javax.imageio TIFF plugin.
 *
 * Command line (first argument is the mode):
 *
 *   write OUT.tif KIND WIDTH HEIGHT COMPRESSION LAYOUT ORDER PAGES RAW.out
 *   read  IN.tif OUT.raw
 *   time decode IN.tif SECONDS
 *   time encode KIND WIDTH HEIGHT COMPRESSION LAYOUT SECONDS  (one page, II)
 *   time encode-samples KIND WIDTH HEIGHT COMPRESSION LAYOUT SAMPLES.raw SECONDS
 *               (the same, encoding the caller's 8-bit samples: the file holds
 *               exactly W * S * H bytes, pixel-interleaved, rows top to bottom)
 *   time reencode IN.tif COMPRESSION LAYOUT SECONDS  (IN's pages as decoded, II)
 *   rgba OUT.rgba IN.tif...
 *
 *   KIND        bilevel gray2 gray4 gray8 gray16 palette4 palette8
 *               rgb8 rgb16 rgba8 cmyk8, and bilevelw (1-bit with a
 *               {white, black} palette, stored min-is-white)
 *   COMPRESSION none packbits lzw lzw2   (lzw2 = LZW + horizontal predictor)
 *               also zlib zlib2 deflate deflate2, and the fax codecs rle g3
 *               g3fill g32d g4 with fill order 2 variants rle2 g32dfill2 g42
 *               (see CODECS and FAX; bilevel kinds only)
 *   LAYOUT      strips:ROWS | tiles:WxH  (tile sizes are multiples of 16)
 *   ORDER       II | MM
 *
 * Exit codes: 0 success, 3 "unsupported: <why>" on stderr for a combination
 * the plugin cannot write, 1 any other error.
 *
 * Canonical raw form (written by `write` for the samples it put in the file
 * and by `read` for the samples it decoded). For each page, in file order:
 *
 *   page N width W height H bits B spp S photometric P compression C
 *     planar PC xres XR yres YR resunit RU\n        (one line, single spaces)
 *
 *   N counts from 0. All numbers are the values of the page's tags:
 *   B = BitsPerSample (first value, default 1), S = SamplesPerPixel
 *   (default 1), P = PhotometricInterpretation ('-' if absent),
 *   C = Compression (default 1), PC = PlanarConfiguration (default 1),
 *   XR/YR = XResolution/YResolution as decimal "%.4f" ('-' if absent),
 *   RU = ResolutionUnit ('-' if absent).
 *
 *   Then the samples: rows top to bottom, pixels left to right, the S samples
 *   of a pixel in order (pixel-interleaved even when the file is planar),
 *   each an unsigned little-endian integer of 1 byte for B <= 8, 2 bytes for
 *   B 9..16, 4 bytes for B 17..32. Values are exactly as stored in the file:
 *   no photometric inversion, palette pages give indices, bilevel pages give
 *   the stored 0/1 bits. Then "\n".
 *
 *   Palette pages (P = 3) follow with a line "colormap N\n" (N entries), then
 *   3*N little-endian 16-bit values (all reds, then greens, then blues), then
 *   "\n".
 *
 * `read` also gives pages with Predictor 2 on 16-bit samples, which the
 * plugin refuses: it decodes them without the predictor and undoes the
 * horizontal differencing itself.
 *
 * `rgba` decodes every page of every IN file into 8-bit pixels, as the
 * plugin's decoded image gives them. Per file a line "file K pages N\n",
 * then per page either "page I error <message>\n" or
 *
 *   page I width W height H model M alpha A\n
 *
 * with M = index (palette and bilevel images), gray, rgb (sRGB), rgb-linear
 * (any other RGB space: the plugin gives YCbCr and L*a*b* images as linear
 * RGB), or the colour space of other images (cmyk, ycbcr, lab, other), and
 * A = none, straight
 * or premultiplied (what the colour model says of its alpha). Then W * H
 * pixels, rows top to bottom, 8 bytes each: R, G, B, A as the plugin
 * renders the pixel (getRGB, which always gives straight alpha; for gray
 * images the grey sample scaled to 8 bits, (v * 255 + max / 2) / max,
 * without the colour space's transfer curve), then the pixel's first four
 * decoded samples scaled to 8 bits the same way (0 for missing ones). Then
 * "\n".
 *
 * `time` prints one line "MBps <median>": decoded bytes per second over the
 * median iteration time, MB = 1e6 bytes. Decoded bytes of a page are
 * ceil(W * S * B / 8) * H (the packed sample bytes), summed over the pages.
 */

import java.awt.Point;
import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.IndexColorModel;
import java.awt.image.MultiPixelPackedSampleModel;
import java.awt.image.PixelInterleavedSampleModel;
import java.awt.image.Raster;
import java.awt.image.SampleModel;
import java.awt.image.WritableRaster;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReadParam;
import javax.imageio.ImageReader;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.plugins.tiff.BaselineTIFFTagSet;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageInputStreamImpl;
import javax.imageio.stream.ImageOutputStream;
import javax.imageio.stream.MemoryCacheImageOutputStream;

public class TiffPeer {

    /** A combination the plugin cannot write: exit code 3. */
    static final class Unsupported extends Exception {
        private static final long serialVersionUID = 1L;
        Unsupported(String why) { super(why); }
    }

    /** Compression settings for the writer. Add a codec with one line. */
    record Codec(String pluginType, int predictor) {}

    static final Map<String, Codec> CODECS = new LinkedHashMap<>();
    static {
        CODECS.put("none", new Codec(null, 1));
        CODECS.put("packbits", new Codec("PackBits", 1));
        CODECS.put("lzw", new Codec("LZW", 1));
        CODECS.put("lzw2", new Codec("LZW", 2));
        CODECS.put("zlib", new Codec("ZLib", 1));          // Compression 8
        CODECS.put("zlib2", new Codec("ZLib", 2));
        CODECS.put("deflate", new Codec("Deflate", 1));    // Compression 32946
        CODECS.put("deflate2", new Codec("Deflate", 2));
        CODECS.put("g3", new Codec("CCITT T.4", 1));
        CODECS.put("g4", new Codec("CCITT T.6", 1));
        CODECS.put("rle", new Codec("CCITT RLE", 1));
        CODECS.put("rle2", new Codec("CCITT RLE", 1));
        CODECS.put("g3fill", new Codec("CCITT T.4", 1));
        CODECS.put("g32d", new Codec("CCITT T.4", 1));
        CODECS.put("g32dfill2", new Codec("CCITT T.4", 1));
        CODECS.put("g42", new Codec("CCITT T.6", 1));
    }

    /**
     * Fax settings of the CCITT codecs: T4Options (Group3Options; bit 1
     * two-dimensional coding, bit 4 fill bits before each EOL) and FillOrder.
     * The writer takes both from the image metadata.
     */
    record Fax(int t4Options, int fillOrder) {}

    static final Map<String, Fax> FAX = new LinkedHashMap<>();
    static {
        FAX.put("rle", new Fax(-1, 1));
        FAX.put("rle2", new Fax(-1, 2));
        FAX.put("g3", new Fax(0, 1));
        FAX.put("g3fill", new Fax(4, 1));
        FAX.put("g32d", new Fax(1, 1));
        FAX.put("g32dfill2", new Fax(5, 2));
        FAX.put("g4", new Fax(-1, 1));
        FAX.put("g42", new Fax(-1, 2));
    }

    /** Image kinds: bits per sample, samples per pixel. */
    record Kind(int bits, int spp) {}

    static final Map<String, Kind> KINDS = new LinkedHashMap<>();
    static {
        KINDS.put("bilevel", new Kind(1, 1));
        KINDS.put("bilevelw", new Kind(1, 1));
        KINDS.put("gray2", new Kind(2, 1));
        KINDS.put("gray4", new Kind(4, 1));
        KINDS.put("gray8", new Kind(8, 1));
        KINDS.put("gray16", new Kind(16, 1));
        KINDS.put("palette4", new Kind(4, 1));
        KINDS.put("palette8", new Kind(8, 1));
        KINDS.put("rgb8", new Kind(8, 3));
        KINDS.put("rgb16", new Kind(16, 3));
        KINDS.put("rgba8", new Kind(8, 4));
        KINDS.put("cmyk8", new Kind(8, 4));
    }

    public static void main(String[] args) {
        try {
            if (args.length == 0) throw new IllegalArgumentException("no mode");
            switch (args[0]) {
                case "write" -> {
                    need(args, 10);
                    doWrite(args);
                }
                case "read" -> {
                    need(args, 3);
                    byte[] raw = canonicalOfFile(Files.readAllBytes(new File(args[1]).toPath()));
                    Files.write(new File(args[2]).toPath(), raw);
                }
                case "rgba" -> {
                    if (args.length < 3) need(args, 3);
                    doRgba(args);
                }
                case "time" -> {
                    if (args.length >= 2 && args[1].equals("decode")) {
                        need(args, 4);
                        timeDecode(args[2], Double.parseDouble(args[3]));
                    } else if (args.length >= 2 && args[1].equals("encode")) {
                        need(args, 8);
                        timeEncode(args, null);
                    } else if (args.length >= 2 && args[1].equals("encode-samples")) {
                        need(args, 9);
                        timeEncode(args, args[7]);
                    } else if (args.length >= 2 && args[1].equals("reencode")) {
                        need(args, 6);
                        timeReencode(args[2], args[3], args[4], Double.parseDouble(args[5]));
                    } else {
                        throw new IllegalArgumentException("time decode|encode|encode-samples|reencode");
                    }
                }
                default -> throw new IllegalArgumentException("unknown mode " + args[0]);
            }
            System.exit(0);
        } catch (Unsupported u) {
            System.err.println("unsupported: " + u.getMessage());
            System.exit(3);
        } catch (Throwable t) {
            System.err.println("error: " + t);
            t.printStackTrace();
            System.exit(1);
        }
    }

    static void need(String[] args, int n) {
        if (args.length != n) {
            throw new IllegalArgumentException("usage:\n"
                + "  write OUT.tif KIND WIDTH HEIGHT COMPRESSION LAYOUT ORDER PAGES RAW.out\n"
                + "  read IN.tif OUT.raw\n"
                + "  time decode IN.tif SECONDS\n"
                + "  time encode KIND WIDTH HEIGHT COMPRESSION LAYOUT SECONDS\n"
                + "  time encode-samples KIND WIDTH HEIGHT COMPRESSION LAYOUT SAMPLES.raw SECONDS\n"
                + "  time reencode IN.tif COMPRESSION LAYOUT SECONDS\n"
                + "  rgba OUT.rgba IN.tif...");
        }
    }

    // ------------------------------------------------------------------
    // Test pattern

    /**
     * Deterministic sample value in [0, 2^bits): varies with page, row,
     * column and sample; has constant runs (for the run-length codecs),
     * hash-like areas whose high and low bytes differ, and both extremes.
     */
    static int pattern(int page, int y, int x, int s, int bits) {
        long max = (1L << bits) - 1;
        int m = (x + 2 * y + 3 * s + 5 * page) % 13;
        if (m == 0) return (int) max;
        if (m == 7) return 0;
        if (((x >> 3) + (y >> 2) + page) % 4 == 0) {
            // a run: constant along part of a row, different per row/page/sample
            return (int) ((y * 37 + page * 11 + s * 5 + 1) * 0x9E3779B1L % (max + 1));
        }
        long h = x * 0x9E3779B1L + y * 0x85EBCA77L + s * 0xC2B2AE3DL + page * 0x27D4EB2FL;
        h ^= h >>> 15;
        h *= 0x2C1B3C6DL;
        h ^= h >>> 13;
        return (int) (h & max);
    }

    /** The colour map of palette pages, 8-bit components, per page. */
    static int[][] paletteRgb(int page, int entries) {
        int[][] rgb = new int[3][entries];
        for (int i = 0; i < entries; i++) {
            // distinct, non-gray entries, so the writer keeps it as a palette
            rgb[0][i] = (i * 53 + page * 17 + 7) & 0xFF;
            rgb[1][i] = (255 - i * 29 + page * 3) & 0xFF;
            rgb[2][i] = (i * i * 3 + 91 + page) & 0xFF;
        }
        rgb[0][0] = 255; rgb[1][0] = 0; rgb[2][0] = 0;
        return rgb;
    }

    /** A colour space of type CMYK (the writer picks Separated from its type). */
    static final class CmykSpace extends ColorSpace {
        private static final long serialVersionUID = 1L;
        CmykSpace() { super(ColorSpace.TYPE_CMYK, 4); }
        public float[] toRGB(float[] v) {
            return new float[] {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
        }
        public float[] fromRGB(float[] rgb) {
            float k = 1 - Math.max(rgb[0], Math.max(rgb[1], rgb[2]));
            if (k >= 1) return new float[] {0, 0, 0, 1};
            return new float[] {(1 - rgb[0] - k) / (1 - k), (1 - rgb[1] - k) / (1 - k), (1 - rgb[2] - k) / (1 - k), k};
        }
        public float[] toCIEXYZ(float[] v) { return ColorSpace.getInstance(CS_sRGB).toCIEXYZ(toRGB(v)); }
        public float[] fromCIEXYZ(float[] v) { return fromRGB(ColorSpace.getInstance(CS_sRGB).fromCIEXYZ(v)); }
    }

    /** Gray colour model for packed 2- and 4-bit samples. */
    static final class PackedGrayModel extends ColorModel {
        private final int max;
        PackedGrayModel(int bits) {
            super(bits, new int[] {bits}, ColorSpace.getInstance(ColorSpace.CS_GRAY), false, false,
                  Transparency.OPAQUE, DataBuffer.TYPE_BYTE);
            max = (1 << bits) - 1;
        }
        private int gray(int pixel) { return (pixel & max) * 255 / max; }
        @Override public int getRed(int pixel) { return gray(pixel); }
        @Override public int getGreen(int pixel) { return gray(pixel); }
        @Override public int getBlue(int pixel) { return gray(pixel); }
        @Override public int getAlpha(int pixel) { return 255; }
        @Override public int getRed(Object in) { return gray(((byte[]) in)[0]); }
        @Override public int getGreen(Object in) { return gray(((byte[]) in)[0]); }
        @Override public int getBlue(Object in) { return gray(((byte[]) in)[0]); }
        @Override public int getAlpha(Object in) { return 255; }
        @Override public boolean isCompatibleRaster(Raster r) { return isCompatibleSampleModel(r.getSampleModel()); }
        @Override public boolean isCompatibleSampleModel(SampleModel sm) {
            return sm instanceof MultiPixelPackedSampleModel && sm.getSampleSize(0) == getPixelSize();
        }
        @Override public WritableRaster createCompatibleWritableRaster(int w, int h) {
            return Raster.createPackedRaster(DataBuffer.TYPE_BYTE, w, h, 1, getPixelSize(), null);
        }
        @Override public SampleModel createCompatibleSampleModel(int w, int h) {
            return new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, w, h, getPixelSize());
        }
    }

    static BufferedImage makeImage(String kindName, int w, int h, int page) {
        Kind k = KINDS.get(kindName);
        if (k == null) throw new IllegalArgumentException("unknown kind " + kindName);
        ColorModel cm;
        SampleModel sm;
        switch (kindName) {
            case "bilevel", "bilevelw" -> {
                // A two-entry gray palette: the writer stores min-is-black for
                // {black, white} and min-is-white for {white, black}.
                byte[] g = kindName.equals("bilevel") ? new byte[] {0, (byte) 255} : new byte[] {(byte) 255, 0};
                cm = new IndexColorModel(1, 2, g, g, g);
                sm = new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, w, h, 1);
            }
            case "gray2", "gray4" -> {
                // With an index colour model of more than two entries the
                // writer always stores a palette, so use a gray model.
                cm = new PackedGrayModel(k.bits);
                sm = new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, w, h, k.bits);
            }
            case "palette4", "palette8" -> {
                int n = 1 << k.bits;
                int[][] p = paletteRgb(page, n);
                byte[] r = new byte[n], g = new byte[n], b = new byte[n];
                for (int i = 0; i < n; i++) { r[i] = (byte) p[0][i]; g[i] = (byte) p[1][i]; b[i] = (byte) p[2][i]; }
                cm = new IndexColorModel(k.bits, n, r, g, b);
                sm = k.bits == 8
                    ? new PixelInterleavedSampleModel(DataBuffer.TYPE_BYTE, w, h, 1, w, new int[] {0})
                    : new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, w, h, k.bits);
            }
            default -> {
                ColorSpace cs = switch (kindName) {
                    case "gray8", "gray16" -> ColorSpace.getInstance(ColorSpace.CS_GRAY);
                    case "cmyk8" -> new CmykSpace();
                    default -> ColorSpace.getInstance(ColorSpace.CS_sRGB);
                };
                boolean alpha = kindName.equals("rgba8");
                int type = k.bits == 16 ? DataBuffer.TYPE_USHORT : DataBuffer.TYPE_BYTE;
                int[] nbits = new int[k.spp];
                Arrays.fill(nbits, k.bits);
                cm = new ComponentColorModel(cs, nbits, alpha, false,
                    alpha ? Transparency.TRANSLUCENT : Transparency.OPAQUE, type);
                int[] offs = new int[k.spp];
                for (int i = 0; i < k.spp; i++) offs[i] = i;
                sm = new PixelInterleavedSampleModel(type, w, h, k.spp, w * k.spp, offs);
            }
        }
        WritableRaster r = Raster.createWritableRaster(sm, new Point(0, 0));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int s = 0; s < k.spp; s++)
                    r.setSample(x, y, s, pattern(page, y, x, s, k.bits));
        return new BufferedImage(cm, r, false, null);
    }

    // ------------------------------------------------------------------
    // Writing

    static ImageWriter tiffWriter() {
        Iterator<ImageWriter> it = ImageIO.getImageWritersByFormatName("tiff");
        if (!it.hasNext()) throw new IllegalStateException("no TIFF writer in this JDK");
        return it.next();
    }

    static ImageReader tiffReader() {
        Iterator<ImageReader> it = ImageIO.getImageReadersByFormatName("tiff");
        if (!it.hasNext()) throw new IllegalStateException("no TIFF reader in this JDK");
        return it.next();
    }

    static TIFFField shortField(int tag, int value) {
        TIFFTag t = BaselineTIFFTagSet.getInstance().getTag(tag);
        return new TIFFField(t, TIFFTag.TIFF_SHORT, 1, new char[] {(char) value});
    }

    static TIFFField longField(int tag, long value) {
        TIFFTag t = BaselineTIFFTagSet.getInstance().getTag(tag);
        return new TIFFField(t, TIFFTag.TIFF_LONG, 1, new long[] {value});
    }

    /**
     * Encodes the pages into the stream with the given settings. Returns
     * nothing; throws Unsupported for what the plugin refuses.
     */
    static void encode(ImageOutputStream ios, List<BufferedImage> pages, String compression,
                       String layout) throws Exception {
        Codec codec = CODECS.get(compression);
        if (codec == null) throw new IllegalArgumentException("unknown compression " + compression);
        if (!layout.matches("strips:[1-9][0-9]*|tiles:[1-9][0-9]*x[1-9][0-9]*"))
            throw new IllegalArgumentException("bad layout " + layout);
        ImageWriter writer = tiffWriter();
        try {
            writer.setOutput(ios);
            ImageWriteParam param = writer.getDefaultWriteParam();
            if (codec.pluginType == null) {
                param.setCompressionMode(ImageWriteParam.MODE_DISABLED);
            } else {
                param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
                if (!Arrays.asList(param.getCompressionTypes()).contains(codec.pluginType))
                    throw new Unsupported("compression " + codec.pluginType + " not offered by the writer");
                param.setCompressionType(codec.pluginType);
            }
            int rowsPerStrip = -1;
            if (layout.startsWith("tiles:")) {
                String[] wh = layout.substring(6).split("x");
                int tw = Integer.parseInt(wh[0]), th = Integer.parseInt(wh[1]);
                param.setTilingMode(ImageWriteParam.MODE_EXPLICIT);
                param.setTiling(tw, th, 0, 0);
            } else if (layout.startsWith("strips:")) {
                rowsPerStrip = Integer.parseInt(layout.substring(7));
                // The writer takes the strip height from the image metadata.
                param.setTilingMode(ImageWriteParam.MODE_COPY_FROM_METADATA);
            } else {
                throw new IllegalArgumentException("bad layout " + layout);
            }
            // The writer takes the file's byte order from its stream metadata
            // (default big-endian), not from the output stream.
            IIOMetadata streamMd = writer.getDefaultStreamMetadata(param);
            String fmt = streamMd.getNativeMetadataFormatName();
            IIOMetadataNode root = new IIOMetadataNode(fmt);
            IIOMetadataNode bo = new IIOMetadataNode("ByteOrder");
            bo.setAttribute("value", ios.getByteOrder() == ByteOrder.LITTLE_ENDIAN ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
            root.appendChild(bo);
            streamMd.setFromTree(fmt, root);
            writer.prepareWriteSequence(streamMd);
            for (BufferedImage img : pages) {
                IIOMetadata md = writer.getDefaultImageMetadata(
                    ImageTypeSpecifier.createFromRenderedImage(img), param);
                TIFFDirectory dir = TIFFDirectory.createFromMetadata(md);
                if (rowsPerStrip > 0)
                    dir.addTIFFField(longField(BaselineTIFFTagSet.TAG_ROWS_PER_STRIP, rowsPerStrip));
                // The default metadata says min-is-black for every two-entry
                // gray palette; a {white, black} palette asks for min-is-white.
                if (img.getColorModel() instanceof IndexColorModel icm && icm.getMapSize() == 2
                    && icm.getRed(0) == 255 && icm.getRed(1) == 0)
                    dir.addTIFFField(shortField(BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION,
                        BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_WHITE_IS_ZERO));
                if (codec.predictor != 1)
                    dir.addTIFFField(shortField(BaselineTIFFTagSet.TAG_PREDICTOR, codec.predictor));
                Fax fax = FAX.get(compression);
                if (fax != null) {
                    if (fax.t4Options >= 0)
                        dir.addTIFFField(longField(BaselineTIFFTagSet.TAG_T4_OPTIONS, fax.t4Options));
                    dir.addTIFFField(shortField(BaselineTIFFTagSet.TAG_FILL_ORDER, fax.fillOrder));
                }
                writer.writeToSequence(new IIOImage(img, null, dir.getAsMetadata()), param);
            }
            writer.endWriteSequence();
            ios.flush();
        } catch (IllegalArgumentException | UnsupportedOperationException | javax.imageio.IIOException e) {
            // The plugin signals combinations it cannot write this way.
            throw new Unsupported(e.getClass().getSimpleName() + ": " + e.getMessage());
        } finally {
            writer.dispose();
        }
    }

    static void doWrite(String[] a) throws Exception {
        File out = new File(a[1]);
        String kind = a[2];
        int w = Integer.parseInt(a[3]), h = Integer.parseInt(a[4]);
        String compression = a[5], layout = a[6], order = a[7];
        int npages = Integer.parseInt(a[8]);
        File rawOut = new File(a[9]);
        if (!KINDS.containsKey(kind)) throw new IllegalArgumentException("unknown kind " + kind);
        if (!CODECS.containsKey(compression)) throw new IllegalArgumentException("unknown compression " + compression);
        ByteOrder bo = switch (order) {
            case "II" -> ByteOrder.LITTLE_ENDIAN;
            case "MM" -> ByteOrder.BIG_ENDIAN;
            default -> throw new IllegalArgumentException("bad byte order " + order);
        };
        List<BufferedImage> pages = new ArrayList<>();
        for (int p = 0; p < npages; p++) pages.add(makeImage(kind, w, h, p));

        ByteArrayOutputStream bos = new ByteArrayOutputStream();
        MemoryCacheImageOutputStream ios = new MemoryCacheImageOutputStream(bos);
        ios.setByteOrder(bo);
        encode(ios, pages, compression, layout);
        ios.close();
        byte[] file = bos.toByteArray();

        List<TIFFDirectory> dirs = checkWritten(file, order, npages, compression, layout);

        ByteArrayOutputStream raw = new ByteArrayOutputStream();
        for (int p = 0; p < npages; p++) {
            TIFFDirectory d = dirs.get(p);
            Kind k = KINDS.get(kind);
            if (intTag(d, BaselineTIFFTagSet.TAG_BITS_PER_SAMPLE, 1) != k.bits
                || intTag(d, BaselineTIFFTagSet.TAG_SAMPLES_PER_PIXEL, 1) != k.spp)
                throw new Unsupported("the writer stored " + header(p, d).trim() + " for " + kind);
            int photometric = intTag(d, BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION, -1);
            // Source rasters are min-is-black except bilevelw's; the writer
            // stores the complement when the file's sense differs.
            int sourceSense = kind.equals("bilevelw")
                ? BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_WHITE_IS_ZERO
                : BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_BLACK_IS_ZERO;
            boolean invert = (photometric == BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_WHITE_IS_ZERO
                              || photometric == BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_BLACK_IS_ZERO)
                && photometric != sourceSense;
            int max = (1 << k.bits) - 1;
            raw.write(header(p, d).getBytes("US-ASCII"));
            Raster r = pages.get(p).getRaster();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int s = 0; s < k.spp; s++) {
                        int v = r.getSample(x, y, s);
                        putSample(raw, invert ? max - v : v, k.bits);
                    }
            raw.write('\n');
            if (photometric == BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_PALETTE_COLOR) {
                int[][] pal = paletteRgb(p, 1 << k.bits);
                raw.write(("colormap " + pal[0].length + "\n").getBytes("US-ASCII"));
                for (int c = 0; c < 3; c++)
                    for (int v : pal[c]) putSample(raw, v * 257, 16);
                raw.write('\n');
            }
        }
        Files.write(out.toPath(), file);
        Files.write(rawOut.toPath(), raw.toByteArray());
    }

    /**
     * Checks that the writer did what was asked (byte order, page count,
     * predictor, strip or tile size) and returns the pages' tags.
     */
    static List<TIFFDirectory> checkWritten(byte[] file, String order, int npages, String compression,
                                            String layout) throws Exception {
        String got = file.length >= 2 ? new String(file, 0, 2, "ISO-8859-1") : "";
        if (!got.equals(order))
            throw new IllegalStateException("asked for byte order " + order + " but the file starts with " + got);
        List<TIFFDirectory> dirs = directories(file);
        if (dirs.size() != npages)
            throw new IllegalStateException("wrote " + npages + " pages, file has " + dirs.size());
        Codec codec = CODECS.get(compression);
        for (TIFFDirectory d : dirs) {
            int pred = intTag(d, BaselineTIFFTagSet.TAG_PREDICTOR, 1);
            if (pred != codec.predictor)
                throw new Unsupported("the writer stored predictor " + pred + " where " + codec.predictor
                                      + " was asked for (it applies the predictor to 8-bit samples only)");
            checkLayout(d, layout);
            Fax fax = FAX.get(compression);
            if (fax != null) {
                int fill = intTag(d, BaselineTIFFTagSet.TAG_FILL_ORDER, 1);
                if (fill != fax.fillOrder)
                    throw new Unsupported("the writer stored fill order " + fill + " where " + fax.fillOrder
                                          + " was asked for");
                int t4 = intTag(d, BaselineTIFFTagSet.TAG_T4_OPTIONS, 0) & 5;
                if (fax.t4Options >= 0 && t4 != fax.t4Options)
                    throw new Unsupported("the writer stored T4Options " + t4 + " where " + fax.t4Options
                                          + " was asked for");
            }
        }
        return dirs;
    }

    static void checkLayout(TIFFDirectory d, String layout) throws Unsupported {
        if (layout.startsWith("tiles:")) {
            String[] wh = layout.substring(6).split("x");
            int tw = intTag(d, BaselineTIFFTagSet.TAG_TILE_WIDTH, -1);
            int th = intTag(d, BaselineTIFFTagSet.TAG_TILE_LENGTH, -1);
            if (tw != Integer.parseInt(wh[0]) || th != Integer.parseInt(wh[1]))
                throw new Unsupported("asked for " + layout + ", the writer stored tiles " + tw + "x" + th);
        } else {
            int rps = intTag(d, BaselineTIFFTagSet.TAG_ROWS_PER_STRIP, -1);
            int want = Integer.parseInt(layout.substring(7));
            int h = intTag(d, BaselineTIFFTagSet.TAG_IMAGE_LENGTH, -1);
            if (d.getTIFFField(BaselineTIFFTagSet.TAG_TILE_WIDTH) != null
                || (rps != want && !(want >= h && rps >= h)))
                throw new Unsupported("asked for " + layout + ", the writer stored rows per strip " + rps);
        }
    }

    // ------------------------------------------------------------------
    // Reading

    /** An image input stream over a byte array, without copying. */
    static final class BytesInput extends ImageInputStreamImpl {
        private final byte[] b;
        BytesInput(byte[] b) { this.b = b; }
        @Override public int read() {
            if (streamPos >= b.length) return -1;
            bitOffset = 0;
            return b[(int) streamPos++] & 0xFF;
        }
        @Override public int read(byte[] dst, int off, int len) {
            if (streamPos >= b.length) return -1;
            bitOffset = 0;
            int n = (int) Math.min(len, b.length - streamPos);
            System.arraycopy(b, (int) streamPos, dst, off, n);
            streamPos += n;
            return n;
        }
        @Override public long length() { return b.length; }
    }

    static List<TIFFDirectory> directories(byte[] file) throws IOException {
        ImageReader reader = tiffReader();
        try (ImageInputStream in = new BytesInput(file)) {
            reader.setInput(in, false, false);
            int n = reader.getNumImages(true);
            List<TIFFDirectory> out = new ArrayList<>();
            for (int i = 0; i < n; i++)
                out.add(TIFFDirectory.createFromMetadata(reader.getImageMetadata(i)));
            return out;
        } finally {
            reader.dispose();
        }
    }

    static int intTag(TIFFDirectory d, int tag, int dflt) {
        TIFFField f = d.getTIFFField(tag);
        return f == null || f.getCount() == 0 ? dflt : f.getAsInt(0);
    }

    static String rationalTag(TIFFDirectory d, int tag) {
        TIFFField f = d.getTIFFField(tag);
        if (f == null || f.getCount() == 0) return "-";
        return String.format(Locale.ROOT, "%.4f", f.getAsDouble(0));
    }

    static String header(int page, TIFFDirectory d) {
        TIFFField ph = d.getTIFFField(BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION);
        TIFFField ru = d.getTIFFField(BaselineTIFFTagSet.TAG_RESOLUTION_UNIT);
        return "page " + page
            + " width " + intTag(d, BaselineTIFFTagSet.TAG_IMAGE_WIDTH, 0)
            + " height " + intTag(d, BaselineTIFFTagSet.TAG_IMAGE_LENGTH, 0)
            + " bits " + intTag(d, BaselineTIFFTagSet.TAG_BITS_PER_SAMPLE, 1)
            + " spp " + intTag(d, BaselineTIFFTagSet.TAG_SAMPLES_PER_PIXEL, 1)
            + " photometric " + (ph == null ? "-" : Integer.toString(ph.getAsInt(0)))
            + " compression " + intTag(d, BaselineTIFFTagSet.TAG_COMPRESSION, 1)
            + " planar " + intTag(d, BaselineTIFFTagSet.TAG_PLANAR_CONFIGURATION, 1)
            + " xres " + rationalTag(d, BaselineTIFFTagSet.TAG_X_RESOLUTION)
            + " yres " + rationalTag(d, BaselineTIFFTagSet.TAG_Y_RESOLUTION)
            + " resunit " + (ru == null ? "-" : Integer.toString(ru.getAsInt(0)))
            + "\n";
    }

    static void putSample(OutputStream o, long v, int bits) throws IOException {
        int n = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
        for (int i = 0; i < n; i++) o.write((int) (v >>> (8 * i)) & 0xFF);
    }

    /** Decodes one page into its raw samples, without colour conversion. */
    static Raster decodePage(ImageReader reader, int i) throws IOException {
        ImageReadParam rp = reader.getDefaultReadParam();
        ImageTypeSpecifier raw = reader.getRawImageType(i);
        if (raw != null) rp.setDestinationType(raw);
        return reader.read(i, rp).getRaster();
    }

    /**
     * Decodes page i of a file with Predictor 2 and 16-bit samples: a copy of
     * the file with that page's Predictor entry set to 1 goes through the
     * plugin, then each sample is accumulated along its row (modulo 2^16),
     * restarting at every tile's left edge.
     */
    static Raster decodeUndoingPredictor16(byte[] file, int page, TIFFDirectory d, int spp) throws IOException {
        byte[] copy = file.clone();
        java.nio.ByteBuffer b = java.nio.ByteBuffer.wrap(copy);
        b.order(copy[0] == 'M' ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
        long ifd = b.getInt(4) & 0xFFFFFFFFL;
        for (int p = 0; p < page; p++) ifd = b.getInt((int) ifd + 2 + 12 * (b.getShort((int) ifd) & 0xFFFF)) & 0xFFFFFFFFL;
        int n = b.getShort((int) ifd) & 0xFFFF;
        boolean patched = false;
        for (int e = 0; e < n; e++) {
            int at = (int) ifd + 2 + 12 * e;
            if ((b.getShort(at) & 0xFFFF) == BaselineTIFFTagSet.TAG_PREDICTOR) {
                b.putShort(at + 8, (short) 1);
                patched = true;
            }
        }
        if (!patched) throw new IOException("page " + page + ": no Predictor entry to patch");
        ImageReader reader = tiffReader();
        try (ImageInputStream in = new BytesInput(copy)) {
            reader.setInput(in, false, false);
            Raster src = decodePage(reader, page);
            WritableRaster r = src.createCompatibleWritableRaster();
            r.setRect(src);
            int tw = intTag(d, BaselineTIFFTagSet.TAG_TILE_WIDTH, r.getWidth());
            for (int y = 0; y < r.getHeight(); y++)
                for (int x = 0; x < r.getWidth(); x++)
                    if (x % tw != 0)
                        for (int s = 0; s < spp; s++)
                            r.setSample(x, y, s, (r.getSample(x, y, s) + r.getSample(x - 1, y, s)) & 0xFFFF);
            return r;
        } finally {
            reader.dispose();
        }
    }

    static byte[] canonicalOfFile(byte[] file) throws IOException {
        ImageReader reader = tiffReader();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (ImageInputStream in = new BytesInput(file)) {
            reader.setInput(in, false, false);
            int n = reader.getNumImages(true);
            for (int i = 0; i < n; i++) {
                TIFFDirectory d = TIFFDirectory.createFromMetadata(reader.getImageMetadata(i));
                int bits = intTag(d, BaselineTIFFTagSet.TAG_BITS_PER_SAMPLE, 1);
                int spp = intTag(d, BaselineTIFFTagSet.TAG_SAMPLES_PER_PIXEL, 1);
                out.write(header(i, d).getBytes("US-ASCII"));
                Raster r;
                try {
                    r = decodePage(reader, i);
                } catch (javax.imageio.IIOException e) {
                    // The plugin undoes horizontal differencing on 8-bit
                    // samples only; for 16-bit ones let it decode without
                    // the predictor and undo the differencing here.
                    if (bits != 16 || intTag(d, BaselineTIFFTagSet.TAG_PREDICTOR, 1) != 2) throw e;
                    r = decodeUndoingPredictor16(file, i, d, spp);
                }
                if (r.getNumBands() != spp)
                    throw new IOException("page " + i + ": decoded " + r.getNumBands() + " bands, file has " + spp);
                // The plugin's decoder complements min-is-white samples; undo
                // that to give the values as stored.
                boolean whiteIsZero = intTag(d, BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION, -1)
                    == BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_WHITE_IS_ZERO;
                long mask = bits >= 32 ? 0xFFFFFFFFL : (1L << bits) - 1;
                int w = r.getWidth(), h = r.getHeight(), x0 = r.getMinX(), y0 = r.getMinY();
                int[] px = new int[spp * w];
                for (int y = 0; y < h; y++) {
                    r.getPixels(x0, y0 + y, w, 1, px);
                    for (int v : px) {
                        long u = v & 0xFFFFFFFFL;
                        putSample(out, whiteIsZero ? ~u & mask : u, bits);
                    }
                }
                out.write('\n');
                if (intTag(d, BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION, -1)
                    == BaselineTIFFTagSet.PHOTOMETRIC_INTERPRETATION_PALETTE_COLOR) {
                    TIFFField cmap = d.getTIFFField(BaselineTIFFTagSet.TAG_COLOR_MAP);
                    int cnt = cmap == null ? 0 : cmap.getCount();
                    out.write(("colormap " + cnt / 3 + "\n").getBytes("US-ASCII"));
                    for (int j = 0; j < cnt; j++) putSample(out, cmap.getAsInt(j), 16);
                    out.write('\n');
                }
            }
        } finally {
            reader.dispose();
        }
        return out.toByteArray();
    }

    // ------------------------------------------------------------------
    // Decoded images as 8-bit RGBA (the rgba mode)

    static void doRgba(String[] a) throws IOException {
        try (OutputStream out = new java.io.BufferedOutputStream(new FileOutputStream(a[1]))) {
            for (int f = 2; f < a.length; f++) {
                byte[] file = Files.readAllBytes(new File(a[f]).toPath());
                ImageReader reader = tiffReader();
                try (ImageInputStream in = new BytesInput(file)) {
                    reader.setInput(in, false, false);
                    int n = reader.getNumImages(true);
                    out.write(("file " + (f - 2) + " pages " + n + "\n").getBytes("US-ASCII"));
                    for (int i = 0; i < n; i++) {
                        BufferedImage img;
                        try {
                            img = reader.read(i);
                        } catch (Exception e) {
                            String why = String.valueOf(e.getMessage()).replace('\n', ' ');
                            out.write(("page " + i + " error " + why + "\n").getBytes("US-ASCII"));
                            continue;
                        }
                        writeRgba(out, i, img);
                    }
                } finally {
                    reader.dispose();
                }
            }
        }
    }

    static int to8(int v, int bits) {
        int max = (1 << bits) - 1;
        return (int) (((long) v * 255 + max / 2) / max);
    }

    static String modelName(ColorModel cm) {
        if (cm instanceof IndexColorModel) return "index";
        return switch (cm.getColorSpace().getType()) {
            case ColorSpace.TYPE_GRAY -> "gray";
            case ColorSpace.TYPE_RGB -> cm.getColorSpace().isCS_sRGB() ? "rgb" : "rgb-linear";
            case ColorSpace.TYPE_CMYK -> "cmyk";
            case ColorSpace.TYPE_YCbCr -> "ycbcr";
            case ColorSpace.TYPE_Lab -> "lab";
            default -> "other";
        };
    }

    static void writeRgba(OutputStream out, int page, BufferedImage img) throws IOException {
        ColorModel cm = img.getColorModel();
        Raster r = img.getRaster();
        SampleModel sm = r.getSampleModel();
        int w = img.getWidth(), h = img.getHeight();
        String model = modelName(cm);
        String alpha = !cm.hasAlpha() ? "none" : cm.isAlphaPremultiplied() ? "premultiplied" : "straight";
        out.write(("page " + page + " width " + w + " height " + h + " model " + model
            + " alpha " + alpha + "\n").getBytes("US-ASCII"));
        byte[] px = new byte[w * h * 8];
        int bands = r.getNumBands();
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int at = 8 * (y * w + x);
                for (int b = 0; b < 4; b++)
                    px[at + 4 + b] = (byte) (b < bands ? to8(r.getSample(x, y, b), sm.getSampleSize(b)) : 0);
                if (model.equals("gray")) {
                    px[at] = px[at + 1] = px[at + 2] = px[at + 4];
                    px[at + 3] = (byte) (cm.hasAlpha() ? px[at + 4 + bands - 1] : 255);
                } else {
                    int argb = img.getRGB(x, y);
                    px[at] = (byte) (argb >> 16);
                    px[at + 1] = (byte) (argb >> 8);
                    px[at + 2] = (byte) argb;
                    px[at + 3] = (byte) (argb >>> 24);
                }
            }
        }
        out.write(px);
        out.write('\n');
    }

    // ------------------------------------------------------------------
    // Timing

    interface Job { long run() throws Exception; }

    /** Warms up, repeats until the time is spent, prints the median rate. */
    static void timeLoop(double seconds, Job job) throws Exception {
        long t0 = System.nanoTime();
        long warm = 2_000_000_000L;
        long limitWarm = Math.max(warm, (long) (seconds * 1e9));
        int it = 0;
        long bytes = 0;
        while (true) {
            bytes = job.run();
            it++;
            long el = System.nanoTime() - t0;
            if ((el >= warm && it >= 20) || el >= limitWarm) break;
        }
        List<Long> times = new ArrayList<>();
        long start = System.nanoTime();
        long end = start + (long) (seconds * 1e9);
        do {
            long a = System.nanoTime();
            job.run();
            times.add(System.nanoTime() - a);
        } while (System.nanoTime() < end || times.size() < 3);
        long[] t = times.stream().mapToLong(Long::longValue).sorted().toArray();
        double med = t.length % 2 == 1 ? t[t.length / 2] : (t[t.length / 2 - 1] + t[t.length / 2]) / 2.0;
        System.out.printf(Locale.ROOT, "MBps %.3f%n", bytes / 1e6 / (med / 1e9));
    }

    static void timeDecode(String path, double seconds) throws Exception {
        byte[] file = Files.readAllBytes(new File(path).toPath());
        ImageReader reader = tiffReader();
        timeLoop(seconds, () -> {
            long bytes = 0;
            try (ImageInputStream in = new BytesInput(file)) {
                reader.setInput(in, false, false);
                int n = reader.getNumImages(true);
                for (int i = 0; i < n; i++) {
                    Raster r = decodePage(reader, i);
                    int bits = r.getSampleModel().getSampleSize(0);
                    bytes += ((long) r.getWidth() * r.getNumBands() * bits + 7) / 8 * r.getHeight();
                }
                reader.reset();
            }
            return bytes;
        });
    }

    /** Encodes the pages of a file, as the plugin decodes them, into memory. */
    static void timeReencode(String path, String compression, String layout, double seconds)
            throws Exception {
        byte[] file = Files.readAllBytes(new File(path).toPath());
        List<BufferedImage> pages = new ArrayList<>();
        long bytes = 0;
        ImageReader reader = tiffReader();
        try (ImageInputStream in = new BytesInput(file)) {
            reader.setInput(in, false, false);
            int n = reader.getNumImages(true);
            for (int i = 0; i < n; i++) {
                BufferedImage img = reader.read(i);
                Raster r = img.getRaster();
                bytes += ((long) r.getWidth() * r.getNumBands() * r.getSampleModel().getSampleSize(0) + 7)
                    / 8 * r.getHeight();
                pages.add(img);
            }
        } finally {
            reader.dispose();
        }
        timeEncoding(new ByteArrayOutputStream(), pages, compression, layout, seconds, bytes);
    }

    /** Times encoding the pages into memory; bytes is what one run encodes. */
    static void timeEncoding(ByteArrayOutputStream bos, List<BufferedImage> pages, String compression,
                             String layout, double seconds, long bytes) throws Exception {
        timeLoop(seconds, () -> {
            bos.reset();
            MemoryCacheImageOutputStream ios = new MemoryCacheImageOutputStream(bos);
            ios.setByteOrder(ByteOrder.LITTLE_ENDIAN);
            encode(ios, pages, compression, layout);
            ios.close();
            return bytes;
        });
    }

    /** Encodes the test pattern, or the 8-bit samples of a file when one is given. */
    static void timeEncode(String[] a, String samples) throws Exception {
        String kind = a[2];
        int w = Integer.parseInt(a[3]), h = Integer.parseInt(a[4]);
        String compression = a[5], layout = a[6];
        double seconds = Double.parseDouble(a[samples == null ? 7 : 8]);
        Kind k = KINDS.get(kind);
        if (k == null) throw new IllegalArgumentException("unknown kind " + kind);
        BufferedImage image = makeImage(kind, w, h, 0);
        if (samples != null) {
            DataBuffer db = image.getRaster().getDataBuffer();
            byte[] own = db instanceof DataBufferByte b && k.bits == 8 && image.getRaster().getSampleModel()
                instanceof PixelInterleavedSampleModel ? b.getData() : null;
            if (own == null) throw new IllegalArgumentException("encode-samples takes 8-bit interleaved kinds");
            byte[] given = Files.readAllBytes(new File(samples).toPath());
            if (given.length != own.length)
                throw new IllegalArgumentException(samples + " holds " + given.length + " bytes, not " + own.length);
            System.arraycopy(given, 0, own, 0, own.length);
        }
        List<BufferedImage> pages = List.of(image);
        long bytes = ((long) w * k.spp * k.bits + 7) / 8 * h;
        ByteArrayOutputStream bos = new ByteArrayOutputStream();
        // One checked run first, so that what the writer cannot do is
        // reported as unsupported rather than timed.
        MemoryCacheImageOutputStream first = new MemoryCacheImageOutputStream(bos);
        first.setByteOrder(ByteOrder.LITTLE_ENDIAN);
        encode(first, pages, compression, layout);
        first.close();
        checkWritten(bos.toByteArray(), "II", 1, compression, layout);
        timeEncoding(bos, pages, compression, layout, seconds, bytes);
    }
}
