#!/usr/bin/perl
# Builds Country.mmdb (records {country => {iso_code => CC}}) from Tor's packaged
# IP-to-country tables (Debian tor-geoipdb), so GEOIP rules work without a download.
# Usage: make-country-mmdb.pl OUT IPV4_TABLE [IPV6_TABLE]
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;
use Socket qw(inet_ntoa);

my ($out, $v4, $v6) = @ARGV;
die "usage: $0 OUT IPV4_TABLE [IPV6_TABLE]\n" unless $out && $v4;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'GeoLite2-Country',
    languages             => ['en'],
    description           => { en => 'Country table built from tor-geoipdb' },
    map_key_type_callback => sub { $_[0] eq 'country' ? 'map' : 'utf8_string' },
    alias_ipv6_to_ipv4    => 1,
    remove_reserved_networks => 0,
);

my %record;
sub record_for {
    my $cc = shift;
    return $record{$cc} //= { country => { iso_code => $cc } };
}

sub read_table {
    my ($file, $to_ip) = @_;
    open(my $fh, '<', $file) or die "cannot read $file: $!\n";
    my $count = 0;
    while (my $line = <$fh>) {
        next if $line =~ /^\s*(#|$)/;
        chomp $line;
        my ($first, $last, $cc) = split /,/, $line;
        next unless defined $cc && $cc =~ /^[A-Z]{2}$/;    # "??" marks unknown ranges
        # IPv6 ranges inside the IPv4 aliases (6to4, Teredo, mapped) answer through
        # their IPv4 records already; the writer refuses to overwrite them.
        next unless eval {
            $tree->insert_range($to_ip->($first), $to_ip->($last), record_for($cc));
            1;
        };
        $count++;
    }
    close $fh;
    return $count;
}

my $n = read_table($v4, sub { inet_ntoa(pack('N', $_[0])) });
$n += read_table($v6, sub { $_[0] }) if $v6 && -r $v6;

my $tmp = "$out.tmp";
open(my $fh, '>:raw', $tmp) or die "cannot write $tmp: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $tmp: $!\n";
rename $tmp, $out or die "cannot rename $tmp: $!\n";
print "Country.mmdb: $n ranges\n";
