# Every outside package, looked up once, before any folder of the tree is read. Folders link the
# imported targets named here and never look a package up themselves, so one package has one name
# everywhere. The packages come from scripts/setup.

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(TBB REQUIRED)
find_package(GIF REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(hwy REQUIRED)
if(KELVRA_TESTS)
  find_package(GTest REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
if(KELVRA_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Libraries that only pkg-config knows: each becomes PkgConfig::<name>.
find_package(PkgConfig REQUIRED)
foreach(entry
    gstreamer=gstreamer-1.0
    gstreamer_app=gstreamer-app-1.0
    gstreamer_video=gstreamer-video-1.0
    gstreamer_audio=gstreamer-audio-1.0
    gstreamer_webrtc=gstreamer-webrtc-1.0
    gstreamer_sdp=gstreamer-sdp-1.0
    png=libpng
    turbojpeg=libturbojpeg
    webpdemux=libwebpdemux
    cairo=cairo
    cairo_pdf=cairo-pdf
    pango=pango
    pangocairo=pangocairo
    pangoft2=pangoft2
    harfbuzz=harfbuzz
    freetype=freetype2
    fontconfig=fontconfig
    fribidi=fribidi
    rtmidi=rtmidi
    alsa=alsa
    jack=jack
    xcb=xcb
    x11=x11
    xkbcommon=xkbcommon)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endforeach()
