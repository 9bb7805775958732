"""Built-in Turkish texts that refer to the GTFS standard keep their wording word for word."""
import pytest

from conftest import notices_of, sample_files, validate_ok

TODAY = 20250310
FEED_INFO = "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"


def without_feed_info_with_translations(files):
    del files["feed_info.txt"]
    files["translations.txt"] = "table_name,field_name,language,translation,field_value\nstops,stop_name,en,Pier,İskele\n"


def feed_info_without_contact(files):
    files["feed_info.txt"] = FEED_INFO + "Yayinci,https://example.com,tr,20250101,20251231\n"


def feed_info_window_shorter_than_calendar(files):
    files["feed_info.txt"] = FEED_INFO + "Yayinci,https://example.com,tr,20250101,20250601\n"


def lone_blocks(files):
    files["trips.txt"] = (
        "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id,block_id\n"
        "R1,HAFTAICI,T1,Üniversite,0,SH1,B1\nR1,HAFTAICI,T2,İskele,1,SH2,B2\n"
    )


def bad_payment_method(files):
    files["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers\nF1,10,TRY,7,0\n"


CASES = [
    ("ARC_031", without_feed_info_with_translations, "message",
     "translations.txt var ama feed_info.txt eksik; spec bu durumda feed_info.txt'i zorunlu kılar."),
    ("FIN_018", feed_info_without_contact, "remediation",
     "Öneri: feed_info.txt'e feed_contact_email veya feed_contact_url ekleyin. Bu alanlar GTFS Spec'te isteğe bağlıdır."),
    ("CAL_014", feed_info_window_shorter_than_calendar, "remediation",
     "Spec bu dönem dışındaki veriyi olası servis bilgisi olarak tavsiye eder; tüketiciler onu yetkili saymaz."),
    ("TRP_015", lone_blocks, "remediation", "(tek seferlik blok spec'e göre geçerlidir, bulgu onun için değildir)."),
    ("FAR_004", bad_payment_method, "remediation", "Alanı geçerli bir spec enum değerine ayarlayın."),
]


@pytest.mark.parametrize("rule, change, field, text", CASES, ids=[c[0] for c in CASES])
def test_texts_that_refer_to_the_standard(rule, change, field, text):
    files = sample_files()
    change(files)
    found = notices_of(validate_ok(files, TODAY), rule)
    assert found, rule
    assert all(text in n[field] for n in found), [n[field] for n in found]
