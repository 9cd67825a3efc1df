# Shared by the test files: the JDK peer (TiffPeer) and its raw output.

set peer [list $env(QUARVEL_JAVA) -cp $env(QUARVEL_TIFFPEER) TiffPeer]

proc readBinary {path} {
    set f [open $path rb]
    try {return [read $f]} finally {close $f}
}

# The pages of the peer's raw output, in order: dicts with the keys of
# quarvelinfo::pages (photometric {} when the file has none), plus the
# page's samples as bytes and, for palette pages, its colormap as a list of
# 16-bit values (all reds, then greens, then blues).
proc peerRaw {raw} {
    set pages {}
    set at 0
    set header {page \d+ width (\d+) height (\d+) bits (\d+) spp (\d+) photometric (\S+) compression (\d+)[^\n]*\n}
    while {[regexp -start $at -indices $header $raw line]} {
        regexp -start $at $header $raw - width length bits samples photometric compression
        if {$photometric eq "-"} {set photometric {}}
        set sampleBytes [expr {$bits <= 8 ? 1 : $bits <= 16 ? 2 : 4}]
        set size [expr {$width * $length * $samples * $sampleBytes}]
        set start [expr {[lindex $line 1] + 1}]
        set page [dict create width $width length $length bits $bits samples $samples \
            compression $compression photometric $photometric \
            data [string range $raw $start [expr {$start + $size - 1}]] colormap {}]
        set at [expr {$start + $size + 1}]
        set rest [string range $raw $at [expr {$at + 31}]]
        if {[regexp -indices {\Acolormap \d+\n} $rest cm]} {
            regexp {\Acolormap (\d+)\n} $rest - entries
            set from [expr {$at + [lindex $cm 1] + 1}]
            binary scan [string range $raw $from [expr {$from + 6 * $entries - 1}]] su* colormap
            dict set page colormap $colormap
            set at [expr {$from + 6 * $entries + 1}]
        }
        lappend pages $page
    }
    return $pages
}

# The keys quarvelinfo::pages gives, of pages from peerRaw.
proc pageTags {pages} {
    lmap page $pages {dict remove $page data colormap}
}
