"""Fares, frequencies, timeframes and booking rules reach the result through stage k2."""
import pytest

from conftest import briefs, notices_of, rule_ids_of, sample_with, validate_ok

TODAY = 20250601


def with_files(extra):
    return validate_ok(sample_with(extra), TODAY)


def found(result, rule_id, file):
    return briefs(notices_of(result, rule_id, file=file), "line", "field", "observed_value")


@pytest.mark.parametrize(
    "file, text, rule_id, want",
    [
        (
            "frequencies.txt",
            # 1193047 h cut to 32 bits would be 1904 s: before 01:00:00, and
            # overlapping the 00:40-01:00 window.
            "trip_id,start_time,end_time,headway_secs\n"
            "X1,1193047:00:00,01:00:00,600\n"
            "X2,1193047:00:00,1193048:00:00,600\n"
            "X2,00:40:00,01:00:00,600\n"
            "X3,06:00:00,09:00:00,600\nX3,07:00:00,07:30:00,600\n",
            "FRQ_005",
            [(2, "end_time", "01:00:00")],
        ),
        (
            "frequencies.txt",
            "trip_id,start_time,end_time,headway_secs\n"
            "X2,1193047:00:00,1193048:00:00,600\n"
            "X2,00:40:00,01:00:00,600\n"
            "X3,06:00:00,09:00:00,600\nX3,07:00:00,07:30:00,600\n",
            "FRQ_011",
            [(5, "start_time", "07:00:00")],
        ),
        (
            "timeframes.txt",
            "timeframe_group_id,start_time,end_time\nG,06:00:00,12:00:00\nG,07:00:00,08:00:00\nG,09:00:00,10:00:00\n",
            "TFR_005",
            [(3, "start_time", "3 / 2")],
        ),
        (
            "fare_attributes.txt",
            "fare_id,price,currency_type,payment_method,transfers\nF1,-0.50,EUR,0,0\n",
            "FAR_002",
            [(2, "price", "-0.5")],
        ),
        (
            "booking_rules.txt",
            "booking_rule_id,booking_type\nB1,0\nB1,2\n",
            "BKR_019",
            [(3, "booking_rule_id", "B1")],
        ),
        (
            # One per rule: the repeated B1 adds none; the observed time is trimmed.
            "booking_rules.txt",
            "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_start_day,prior_notice_start_time\n"
            "B1,1,30,,08:00:00\nB1,1,30,,09:00:00\nB2,1,30,, 10:00:00 \nB3,1,30,1,08:00:00\n",
            "BKR_003",
            [(2, "prior_notice_start_time", "08:00:00"), (4, "prior_notice_start_time", "10:00:00")],
        ),
        (
            "booking_rules.txt",
            "booking_rule_id,booking_type,prior_notice_last_day,prior_notice_last_time\n"
            "B1,2,,17:00:00\nB1,2,,18:00:00\nB2,2,x,17:00:00\nB3,2, ,16:00:00\n",
            "BKR_013",
            [(2, "prior_notice_last_time", "17:00:00"), (5, "prior_notice_last_time", "16:00:00")],
        ),
    ],
)
def test_findings_reach_the_result(file, text, rule_id, want):
    assert found(with_files({file: text}), rule_id, file) == want


def test_clean_files_add_nothing():
    extra = {
        "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,1.50,EUR,0,0\n",
        "timeframes.txt": "timeframe_group_id,start_time,end_time\nG,06:00:00,07:00:00\nG,07:00:00,08:00:00\n",
        "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,transfer_count,fare_transfer_type\nA,A,-1,0\n",
        "fare_leg_rules.txt": "leg_group_id,fare_product_id\nA,P\n",
        "fare_products.txt": "fare_product_id,amount,currency\nP,1.50,EUR\n",
        "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min\nB1,1,30\n",
    }
    prefixes = ("FAR_", "TFR_", "FTR_", "BKR_", "FLG_", "FRQ_")
    assert rule_ids_of(with_files(extra), prefixes) == []


def test_padded_price_in_a_whitespace_root_is_counted_not_reported():
    notices = with_files({"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1, 1.00,EUR,0,0\n"})
    assert found(notices, "DQ_016", "fare_attributes.txt")
    assert found(notices, "FAR_002", "fare_attributes.txt") == []
