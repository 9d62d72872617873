#pragma once
// The capture settings the application keeps under `settings` in downloads.json, read afresh
// for every browser message.

#include "ipc/json.hpp"
#include "platform/fs.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ipc {

// One entry of "Capture downloads from the following browsers": a display name and its tick.
using BrowserTick = std::pair<std::string, bool>;

struct CaptureRules {
    bool advanced_integration = true;
    std::vector<BrowserTick> browsers;
    std::string auto_types;     // file types separated by white space
    std::string excluded_sites; // host patterns separated by white space
    std::vector<std::string> excluded_addresses;
    bool video_panel = true;
    std::string video_panel_sites; // host patterns separated by white space
    bool capture_opened = true;
    std::uint64_t capture_min_kb = 0;

    friend bool operator==(const CaptureRules&, const CaptureRules&) = default;
};

// The part of downloads.json the host reads; every other key of the file is skipped.
struct Stored {
    CaptureRules settings;
};

// 291 types joined by single spaces; a word ending in `*` is a prefix.
inline constexpr std::string_view default_auto_types =
    "00* 3DM 3DS 3GP 3MF 7Z AAB AAC ABC ACE AFDESIGN AFPHOTO AI AIF AIFF APE APK APKM APKS "
    "APPIMAGE APPX APPXBUNDLE ARJ ARROW ARW ASF AU AVI AVRO AZW AZW3 BAK BAM BIN BLEND BZ BZ2 "
    "C4D CAB CAF CBR CBZ CCD CHD CKPT CPIO CR2 CR3 CRAM CSO DAE DAT DCM DDS DEB DFF DIVX DJVU "
    "DMG DNG DOC DOCX DSF DWG DXF EPS EPUB EXE EXR F3D F4V FASTA FASTQ FB2 FBX FEATHER FIG FITS "
    "FLAC FLATPAK FQ GCODE GCZ GEM GGML GGUF GLB GLTF GPKG GRIB GRIB2 GZ GZIP H5 HDF5 HDR IGES "
    "IGS IMG INDD IPA ISO ISZ JAR JOBLIB JSONL KERAS KRA LAS LAZ LLAMAFILE LWO LZ LZ4 LZH LZMA "
    "M2T M2TS M2V M4A M4B M4V MA MAT MAX MB MBTILES MDF MDS MID MIDI MKA MKV MLMODEL MOBI MOV "
    "MP3 MP4 MPA MPE MPEG MPG MSI MSIX MSIXBUNDLE MSP MSU MTS MXF NC NDJSON NEF NEMO NII NPY NPZ "
    "NRG NSP NSZ NUPKG OBJ ODP ODS ODT OGG OGM OGV ONNX OPUS ORC ORF OTF OVA OVF PAK PARQUET PB "
    "PBF PDF PICKLE PK3 PK4 PKG PKL PLJ PLY POTX PPS PPSX PPT PPTX PSB PSD PT PTH QCOW QCOW2 QT "
    "R0* R1* R2* R3* R4* R5* R6* R7* R8* R9* RA RAF RAR RDS RM RMVB RPM RTF RUN RVZ RW2 "
    "SAFETENSORS SEA SF2 SFZ SHP SIT SITX SKETCH SKP SLDASM SLDPRT SNAP SQLITE SQLITE3 STEP STL "
    "STP TAR TBZ TBZ2 TFLITE TGA TGZ TIF TIFF TLZ TORRENT TTA TTC TTF TXZ TZST UNITYPACKAGE USD "
    "USDA USDC USDZ VDB VDI VHD VHDX VMDK VOB VPK VSIX WAV WBFS WEBM WHL WIM WMA WMV WRL WTV WUA "
    "WV X3D XAPK XCF XCI XLS XLSB XLSM XLSX XZ Z Z0* ZIP ZIPX ZPR ZST ZTL";

// Left to the browser out of the box: the operating system's update service, two web
// messengers whose downloads are page data, and a site-seal service.
inline constexpr std::string_view default_excluded_sites =
    "*.update.microsoft.com windowsupdate.microsoft.com *.windowsupdate.com web.whatsapp.com "
    "web.telegram.org *.sealserver.trustwave.com";

// Earlier defaults of auto_types: a stored list that still is one of them (as a set of words,
// case ignored) is read as today's default.
inline constexpr std::array<std::string_view, 3> former_default_auto_types = {
    "3GP 7Z AAC ACE AIF APK ARJ ASF AVI BIN BZ2 EXE GZ GZIP IMG ISO LZH M4A M4V MKV MOV MP3 MP4 "
    "MPA MPE MPEG MPG MSI MSU OGG OGV PDF PLJ PPS PPT QT R0* R1* RA RAR RM RMVB SEA SIT SITX TAR "
    "TIF TIFF WAV WMA WMV Z ZIP",
    "3GP 7Z AAC ACE AIF APK ARJ ASF AVI BIN BZ2 EXE GZ GZIP IMG ISO LZH M4A M4V MKV MOV MP3 MP4 "
    "MPA MPE MPEG MPG MSI MSU OGG OGV PDF PLJ PPS PPT QT R0* R1* RA RAR RM RMVB SEA SIT SITX TAR "
    "TIF TIFF TORRENT WAV WMA WMV Z ZIP",
    "3GP 7Z AAC ACE AIF APK APPIMAGE APPX APPXBUNDLE ARJ ASF AVI BIN BZ2 CAB DEB DMG EXE FLAC GZ "
    "GZIP IMG ISO JAR LZH M4A M4V MKV MOV MP3 MP4 MPA MPE MPEG MPG MSI MSIX MSU OGG OGV OPUS PDF "
    "PKG PLJ PPS PPT QT R0* R1* RA RAR RM RMVB RPM SEA SIT SITX TAR TGZ TIF TIFF TORRENT TXZ WAV "
    "WEBM WMA WMV XZ Z ZIP ZST",
};

CaptureRules default_capture_rules();

// One CaptureRules value (object or array form) at the reader's position.
json::Result<CaptureRules> parse_capture_rules(json::Reader& reader);

// The whole text of downloads.json as one Stored; a byte-order mark is not skipped.
json::Result<Stored> parse_stored(std::string_view bytes);

// The text split at Unicode white space, each word ASCII upper-cased, in order.
std::vector<std::string> type_words(std::string_view text);

// today's default when `auto_types` still is one of the former defaults; otherwise as given.
std::string replace_former_default_types(std::string auto_types);

// The settings from the bytes of downloads.json: any error gives the complete defaults.
CaptureRules capture_rules_from_bytes(std::string_view bytes);

// The settings from downloads.json in `data_folder`; none, or any problem with the file, gives
// the complete defaults.
CaptureRules load_capture_rules_from(const std::optional<plat::Path>& data_folder);

// load_capture_rules_from(data_dir()). Never fails.
CaptureRules load_capture_rules();

} // namespace ipc
