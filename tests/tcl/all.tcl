# Runs the Tcl test files of this folder, each in a tclsh of its own, and
# exits 1 when a test fails, a file stops with an error, or no test ran.
# Usage: tclsh all.tcl ?tcltest options?, for example -file package.test
package require tcltest 2.5
tcltest::configure -testdir [file dirname [file normalize [info script]]] {*}$argv

set ranTests 0
proc tcltest::cleanupTestsHook {} {
    set ::ranTests $::tcltest::numTests(Total)
}
set failed [tcltest::runAllTests]
if {$ranTests == 0} {
    puts "no test ran"
    exit 1
}
exit [expr {$failed ? 1 : 0}]
