/*
 * Turns the loosely written JSON of a repository into typed records and back: a manifest with its
 * theme and settings fields, a contract of declared capabilities, and the installed record that
 * joins them with the user's own settings. Reading accepts several key names and shapes for one
 * value and falls back to defaults, so most malformed input costs one field and not the record.
 * RepoManifest::fromJson also keeps its source map, which the tab and live checks consult later.
 * InstalledRepo::fromJson is the outer entry for stored data, and it throws when the manifest or
 * the user settings are of the wrong kind.
 */
#include "data/models/repo_manifest.h"

#include "data/models/json_read.h"

#include <QSet>

#include <algorithm>

namespace zeb {

// ---- RepoTheme ----

const RepoTheme& RepoTheme::none() {
  // One shared empty theme, built on first use; the reference stays valid while the program runs.
  static const RepoTheme empty;
  return empty;
}

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor toQColor(Argb c) { return QColor::fromRgba(c); }

// Accepts three, six or eight hex digits with an optional "#". "#0af" is doubled to "00aaff", gets
// "FF" in front and gives 0xFF00AAFF. Eight digits are read with alpha first, and other lengths
// give nothing.
std::optional<Argb> RepoTheme::parseColor(const std::optional<QVariant>& x) {
  if (!x || jr::isNull(*x)) return std::nullopt;
  QString s = jr::text(*x).trimmed();
  if (s.isEmpty()) return std::nullopt;
  if (s.startsWith(u'#')) s.remove(0, 1);
  if (s.size() == 3) {
    QString d;
    for (QChar c : s) d += QString(2, c);
    s = d;
  }
  if (s.size() == 6) s.prepend(QStringLiteral("FF"));
  if (s.size() != 8) return std::nullopt;
  // Digits are checked one by one because a number parser can also take a sign or a "0x" prefix,
  // which are not part of a colour here.
  for (QChar c : s) {
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return std::nullopt;
  }
  bool ok = false;
  const uint v = s.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return Argb(v);
}

RepoTheme RepoTheme::fromJson(const std::optional<QVariantMap>& t,
                              const std::optional<QString>& fallbackAccent) {
  // The shared empty theme is for a manifest with neither a theme object nor a colour text; either
  // of them alone is enough to build one.
  if (!t && (!fallbackAccent || fallbackAccent->isEmpty())) return none();
  const QVariantMap m = t.value_or(QVariantMap());
  RepoTheme th;
  auto accent = jr::firstOf(m, {"accent", "primary", "color"});
  // The fallback is chosen by presence, not by success: an accent key holding unreadable text
  // gives no accent, even when the manifest has a valid colour.
  if (!accent && fallbackAccent) accent = QVariant(*fallbackAccent);
  th.accent = parseColor(accent);
  th.onAccent = parseColor(jr::firstOf(m, {"onAccent", "onPrimary", "accentText"}));
  th.background = parseColor(jr::firstOf(m, {"background", "bg", "scaffold"}));
  th.surface = parseColor(jr::firstOf(m, {"surface", "card", "panel"}));
  th.highlight = parseColor(jr::firstOf(m, {"highlight", "focus", "border"}));
  return th;
}

QVariantMap RepoTheme::toJson() const {
  QVariantMap m;
  auto put = [&m](const char* key, const std::optional<Argb>& c) {
    // Unset colours are left out. A set one loses its alpha byte and is padded to six digits, so
    // 0xFF00000F is written as "#00000f" and reads back opaque.
    if (!c) return;
    m.insert(QString::fromUtf8(key),
             QStringLiteral("#%1").arg(*c & 0xFFFFFFu, 6, 16, QLatin1Char('0')));
  };
  put("accent", accent);
  put("onAccent", onAccent);
  put("background", background);
  put("surface", surface);
  put("highlight", highlight);
  return m;
}

// ---- RepoConfigField ----

RepoConfigField RepoConfigField::fromJson(const QVariantMap& f) {
  RepoConfigField r;
  // Labels and values are appended in pairs, so the same index in both lists belongs to one
  // choice. Nulls and elements with neither text are skipped in both lists at once to keep them
  // aligned.
  const auto o = jr::firstOf(f, {"options", "values", "choices", "items"});
  if (o && jr::isList(*o)) {
    for (const QVariant& e : o->toList()) {
      if (jr::isNull(e)) continue;
      if (!jr::isMap(e)) {
        const QString t = jr::text(e);
        if (t.isEmpty()) continue;
        r.options.append(t);
        r.optionValues.append(t);
        continue;
      }
      const QVariantMap em = e.toMap();
      // The two key orders differ so that one object can supply both texts: {"id": "es", "name":
      // "Español"} gives the label "Español" and the value "es".
      const QString label = jr::textOr(em, {"label", "name", "title", "id", "value"}, QString());
      const QString value = jr::textOr(em, {"value", "id", "key", "label", "name"}, QString());
      if (label.isEmpty() && value.isEmpty()) continue;
      // When one of the two is empty, the other serves for both.
      r.options.append(label.isEmpty() ? value : label);
      r.optionValues.append(value.isEmpty() ? label : value);
    }
  }
  const auto ov = jr::get(f, "optionValues");
  // An explicit list replaces the values gathered above and may differ in length from the labels;
  // valueAt handles a missing or empty entry.
  if (ov && jr::isList(*ov)) r.optionValues = jr::textList(*ov);

  r.type = jr::textOr(f, {"type"}, QStringLiteral("text"));
  // Must follow the reading of the options: a field with choices but no type, or a plain "text"
  // one, becomes a selection. Other types, such as "number", are kept even with choices.
  if ((r.type == QLatin1String("text") || r.type.isEmpty()) && !r.options.isEmpty()) {
    const auto multiple = jr::get(f, "multiple");
    const auto multi = jr::get(f, "multi");
    const bool isMultiple = (multiple && jr::isTrue(*multiple)) || (multi && jr::isTrue(*multi));
    r.type = isMultiple ? QStringLiteral("multiselect") : QStringLiteral("select");
  }

  const auto def = jr::get(f, "default");
  // A list default is joined into the comma form that parseMulti reads, so ["a", " b ", ""] is
  // kept as "a,b". An absent or null "default" falls back to "defaultValue".
  if (def && jr::isList(*def))
    r.defaultValue = encodeMulti(jr::textList(*def));
  else if (def)
    r.defaultValue = jr::text(*def);
  else
    r.defaultValue = jr::textOf(f, {"defaultValue"});

  r.key = jr::textOr(f, {"key", "name"}, QString());
  r.label = jr::textOr(f, {"label", "title", "key"}, QString());
  r.description = jr::textOf(f, {"description"});
  if (!r.description) r.description = jr::textOf(f, {"help"});
  r.placeholder = jr::textOf(f, {"placeholder"});
  if (!r.placeholder) r.placeholder = jr::textOf(f, {"hint"});
  const auto req = jr::get(f, "required");
  // Exactly true is needed; the text "true" or the number 1 leaves the field optional.
  r.required = req && jr::isTrue(*req);
  return r;
}

// Uses the first key name that fromJson looks up for each value. Labels and values go out as two
// plain lists: on reading, the labels first fill both, then "optionValues" puts the real values
// back.
QVariantMap RepoConfigField::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("key"), key);
  m.insert(QStringLiteral("label"), label);
  m.insert(QStringLiteral("type"), type);
  if (defaultValue) m.insert(QStringLiteral("default"), *defaultValue);
  if (description) m.insert(QStringLiteral("description"), *description);
  if (placeholder) m.insert(QStringLiteral("placeholder"), *placeholder);
  m.insert(QStringLiteral("required"), required);
  if (!options.isEmpty()) m.insert(QStringLiteral("options"), QVariant(options).toList());
  if (!optionValues.isEmpty())
    m.insert(QStringLiteral("optionValues"), QVariant(optionValues).toList());
  return m;
}

namespace {

// Compares exactly, case included, so callers lower the text first.
bool oneOf(const QString& t, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&t](const char* w) { return t == QLatin1String(w); });
}

}  // namespace

bool RepoConfigField::isColor() const {
  return oneOf(type.trimmed().toLower(), {"color", "colour", "hex"});
}

bool RepoConfigField::isBool() const {
  return oneOf(type.trimmed().toLower(), {"boolean", "bool", "switch", "toggle"});
}

bool RepoConfigField::isMulti() const {
  return oneOf(type.trimmed().toLower(),
               {"checkbox", "checkboxes", "multiselect", "multi", "multi-select", "tags"});
}

// The more specific kinds are ruled out first. An unknown type counts as a selection when it has
// choices, while "number", "url" and the like stay text fields whatever choices they carry.
bool RepoConfigField::isSelect() const {
  if (isMulti() || isColor() || isBool()) return false;
  const QString t = type.trimmed().toLower();
  if (oneOf(t, {"select", "language", "radio", "dropdown"})) return true;
  if (oneOf(t, {"text", "password", "number", "url"})) return false;
  return !options.isEmpty();
}

bool RepoConfigField::isPassword() const {
  return type.trimmed().toLower() == QLatin1String("password");
}

// A password field comes out as Text; isPassword is what tells it apart.
RepoConfigField::InputKind RepoConfigField::inputKind() const {
  if (isBool()) return InputKind::Switch;
  if (isColor()) return InputKind::Color;
  if (isMulti()) return InputKind::MultipleChoice;
  if (isSelect()) return InputKind::SingleChoice;
  return InputKind::Text;
}

// Reads a stored multiple choice in either of two forms, a bracketed list or separated text, and
// gives its distinct non-empty pieces. ["a", "b", "a"] in brackets gives a and b.
QStringList RepoConfigField::parseMulti(const QString& x) {
  const QString t = x.trimmed();
  QStringList pieces;
  if (t.isEmpty()) return {};
  if (t.startsWith(u'[') && t.endsWith(u']') && t.size() >= 2) {
    const QString inner = t.mid(1, t.size() - 2).trimmed();
    if (inner.isEmpty()) return {};
    for (const QString& p : inner.split(u',')) {
      QString q = p.trimmed();
      q.remove(u'"');
      q.remove(u'\'');
      pieces.append(q);
    }
  } else {
    // One separator is used for the whole text, and a bar wins over a comma: "a|b,c" gives "a" and
    // "b,c".
    const QChar sep = t.contains(u'|') ? u'|' : u',';
    for (const QString& p : t.split(sep)) pieces.append(p.trimmed());
  }
  // The set answers whether a piece was seen, while the list keeps the order of first appearance.
  QStringList out;
  QSet<QString> seen;
  for (const QString& p : pieces) {
    if (p.isEmpty() || seen.contains(p)) continue;
    seen.insert(p);
    out.append(p);
  }
  return out;
}

// Trims and drops blanks but keeps duplicates, which parseMulti removes on the way back.
QString RepoConfigField::encodeMulti(const QStringList& values) {
  QStringList kept;
  for (const QString& v : values) {
    const QString t = v.trimmed();
    if (!t.isEmpty()) kept.append(t);
  }
  return kept.join(u',');
}

// An empty or missing value falls back to the label at the same index; an index outside both
// lists, negative ones included, gives an empty text.
QString RepoConfigField::valueAt(qsizetype i) const {
  if (i >= 0 && i < optionValues.size() && !optionValues[i].isEmpty()) return optionValues[i];
  if (i >= 0 && i < options.size()) return options[i];
  return QString();
}

// The description and placeholder do not take part, so fields that differ only in help text are
// equal.
bool RepoConfigField::operator==(const RepoConfigField& o) const {
  return key == o.key && label == o.label && type == o.type && defaultValue == o.defaultValue &&
         required == o.required && options == o.options && optionValues == o.optionValues;
}

// ---- RepoContract ----

RepoContract RepoContract::fromJson(const QVariantMap& c) {
  RepoContract r;
  const QVariant caps = c.value(QStringLiteral("capabilities"));
  // An object carries three separate lists; a bare list is taken as the names alone, leaving the
  // other two empty.
  if (jr::isMap(caps)) {
    const QVariantMap cm = caps.toMap();
    r.names = jr::textList(cm.value(QStringLiteral("names")));
    r.required = jr::textList(cm.value(QStringLiteral("required")));
    r.needsApproval = jr::textList(cm.value(QStringLiteral("needsApproval")));
  } else if (jr::isList(caps)) {
    r.names = jr::textList(caps);
  }

  // The flags sit at the top level, while the consent lines come from the nested manifest. Using
  // an empty map for a missing manifest lets the lookups below go on without further checks.
  const QVariant mv = c.value(QStringLiteral("manifest"));
  const QVariantMap m = jr::isMap(mv) ? mv.toMap() : QVariantMap();
  const QVariant bv = m.value(QStringLiteral("browser"));
  const QVariant tv = m.value(QStringLiteral("telemetry"));

  const QVariant browser = c.value(QStringLiteral("browser"));
  // The text "pages" switches this on like true does; other texts leave it off. Telemetry follows
  // the same pattern with "verbose".
  r.browser = jr::isTrue(browser) ||
              (jr::isString(browser) && browser.toString() == QLatin1String("pages"));
  if (jr::isMap(bv)) r.browserConsent = jr::textOf(bv.toMap(), {"consentLine"});

  const QVariant telemetry = c.value(QStringLiteral("telemetry"));
  r.telemetry = jr::isTrue(telemetry) ||
                (jr::isString(telemetry) && telemetry.toString() == QLatin1String("verbose"));
  if (jr::isMap(tv)) r.telemetryConsent = jr::textOf(tv.toMap(), {"consentLine"});

  QVariant cats = c.value(QStringLiteral("categories"));
  // The nested categories are consulted when the top-level ones are absent or null, so an empty
  // top-level list still wins.
  if (jr::isNull(cats)) cats = m.value(QStringLiteral("categories"));
  if (jr::isList(cats))
    r.categories = jr::textList(cats);
  else if (jr::isMap(cats))
    r.categories = jr::textList(cats.toMap().value(QStringLiteral("values")));

  // Versions may be numbers or text: 2.7 gives 2, "3" gives 3, and unreadable text leaves the
  // version absent.
  r.apiVersion = jr::intFromNumberOrText(jr::get(c, "apiVersion"));
  r.maxApiVersion = jr::intFromNumberOrText(jr::get(c, "maxApiVersion"));
  return r;
}

// Tells a record written by toJson from a contract in its source form. toJson writes
// "capabilities" even when the lists are empty, so its output takes the stored path; a map with
// none of the three keys goes to fromJson, through its "raw" object when there is one.
RepoContract RepoContract::fromStored(const QVariantMap& s) {
  if (!s.contains(QStringLiteral("capabilities")) && !s.contains(QStringLiteral("apiVersion")) &&
      !s.contains(QStringLiteral("browserConsent"))) {
    const QVariant raw = s.value(QStringLiteral("raw"));
    return fromJson(jr::isMap(raw) ? raw.toMap() : s);
  }
  RepoContract r;
  const QVariant caps = s.value(QStringLiteral("capabilities"));
  if (jr::isMap(caps)) {
    const QVariantMap cm = caps.toMap();
    r.names = jr::textList(cm.value(QStringLiteral("names")));
    r.required = jr::textList(cm.value(QStringLiteral("required")));
    r.needsApproval = jr::textList(cm.value(QStringLiteral("needsApproval")));
  }
  r.apiVersion = jr::intFromNumberOrText(jr::get(s, "apiVersion"));
  r.maxApiVersion = jr::intFromNumberOrText(jr::get(s, "maxApiVersion"));
  // The stored form holds plain flags, so the words that fromJson accepts do not count here.
  r.browser = jr::isTrue(s.value(QStringLiteral("browser")));
  r.browserConsent = jr::textOf(s, {"browserConsent"});
  r.telemetry = jr::isTrue(s.value(QStringLiteral("telemetry")));
  r.telemetryConsent = jr::textOf(s, {"telemetryConsent"});
  r.categories = jr::textList(s.value(QStringLiteral("categories")));
  return r;
}

// False flags and absent values are left out, which fromStored reads back as false and absent.
QVariantMap RepoContract::toJson() const {
  QVariantMap m;
  if (apiVersion) m.insert(QStringLiteral("apiVersion"), *apiVersion);
  if (maxApiVersion) m.insert(QStringLiteral("maxApiVersion"), *maxApiVersion);
  QVariantMap caps;
  caps.insert(QStringLiteral("names"), QVariant(names).toList());
  caps.insert(QStringLiteral("required"), QVariant(required).toList());
  caps.insert(QStringLiteral("needsApproval"), QVariant(needsApproval).toList());
  m.insert(QStringLiteral("capabilities"), caps);
  if (browser) m.insert(QStringLiteral("browser"), true);
  if (browserConsent) m.insert(QStringLiteral("browserConsent"), *browserConsent);
  if (telemetry) m.insert(QStringLiteral("telemetry"), true);
  if (telemetryConsent) m.insert(QStringLiteral("telemetryConsent"), *telemetryConsent);
  if (!categories.isEmpty()) m.insert(QStringLiteral("categories"), QVariant(categories).toList());
  return m;
}

// Builds the text shown for a contract, one line per group in a fixed order; an empty group adds
// no line, so an empty contract gives an empty list.
QStringList RepoContract::summaryLines() const {
  QStringList lines;
  if (apiVersion) {
    QString l = QStringLiteral("API version: %1").arg(*apiVersion);
    // The maximum is shown only beside a version; alone it produces no line.
    if (maxApiVersion) l += QStringLiteral(" (máx. %1)").arg(*maxApiVersion);
    lines.append(l);
  }
  if (!names.isEmpty()) {
    // Long lists are cut: 13 names show the first 12 and an ellipsis, while 12 are shown whole.
    QString l = QStringLiteral("Capacidades: ") + names.mid(0, 12).join(QStringLiteral(", "));
    if (names.size() > 12) l += QStringLiteral("…");
    lines.append(l);
  }
  if (!required.isEmpty())
    lines.append(QStringLiteral("Obligatorias: ") + required.join(QStringLiteral(", ")));
  if (!needsApproval.isEmpty())
    lines.append(QStringLiteral("Requieren aprobación: ") +
                 needsApproval.join(QStringLiteral(", ")));
  if (!categories.isEmpty())
    lines.append(QStringLiteral("Categorías: ") + categories.join(QStringLiteral(", ")));
  // The repository's own consent line replaces the standard sentence, and it is shown only while
  // the flag is on.
  if (browser)
    lines.append(browserConsent
                     ? *browserConsent
                     : QStringLiteral("Puede abrir páginas web ocultas para encontrar el video"));
  if (telemetry)
    lines.append(telemetryConsent
                     ? *telemetryConsent
                     : QStringLiteral("Puede compartir registros de errores con el desarrollador"));
  return lines;
}

// Consent lines, required and approval lists, categories and the maximum version are not compared,
// so a change in those alone goes unnoticed by this operator.
bool RepoContract::operator==(const RepoContract& o) const {
  return apiVersion == o.apiVersion && names == o.names && browser == o.browser &&
         telemetry == o.telemetry;
}

// ---- RepoManifest ----

namespace {

// Accepts real numbers only, so the text "50" is ignored. The fraction is dropped before the test:
// 2.9 gives 2, and 0.5 becomes 0 and is refused.
std::optional<int> positiveInt(const std::optional<QVariant>& v) {
  if (!v || !jr::isNumber(*v)) return std::nullopt;
  const auto n = jr::intFromNumberOrText(v);
  if (!n || *n <= 0) return std::nullopt;
  // Capped at 1048576 before narrowing, so a huge 64-bit value cannot wrap in the int.
  return int(std::min<qint64>(*n, 1 << 20));
}

// The whole word has to match after trimming and lowering: " TV " does, "live sports" does not.
bool isLiveWord(const QString& w) {
  return oneOf(w.trimmed().toLower(),
               {"live", "tv", "iptv", "channel", "channels", "canales", "en vivo", "envivo"});
}

}  // namespace

// Every key is optional, so an empty map still gives a usable manifest. The path, when given,
// overrides the map's own "repo" and also serves as a last source for the id.
RepoManifest RepoManifest::fromJson(const QVariantMap& m, const std::optional<QString>& repoPath) {
  RepoManifest r;

  r.config.clear();
  const auto cfg = jr::firstOf(m, {"config", "settings"});
  if (cfg && jr::isList(*cfg))
    for (const QVariant& e : cfg->toList())
      if (jr::isMap(e)) r.config.append(RepoConfigField::fromJson(e.toMap()));

  const auto caps = jr::firstOf(m, {"capabilities", "pages"});
  // A value that is not a list empties the capabilities; with neither key present the member keeps
  // its initial value.
  if (caps) r.capabilities = jr::isList(*caps) ? jr::textList(*caps) : QStringList();

  // Episode paging.
  const auto pv = jr::firstOf(m, {"episodesPagination", "paginateEpisodes", "pagination"});
  int perPage = 20;
  // Paging comes in three shapes: a boolean, an object with one of four switches and its own page
  // size, or a word or number whose text is compared, so 1 turns it on.
  if (pv && jr::isBool(*pv)) {
    r.episodesPagination = pv->toBool();
  } else if (pv && jr::isMap(*pv)) {
    const QVariantMap pm = pv->toMap();
    r.episodesPagination = jr::isTrue(pm.value(QStringLiteral("enabled"))) ||
                           jr::isTrue(pm.value(QStringLiteral("episodes"))) ||
                           jr::isTrue(pm.value(QStringLiteral("paginate"))) ||
                           jr::isTrue(pm.value(QStringLiteral("on")));
    perPage =
        positiveInt(jr::firstOf(pm, {"perPage", "episodesPerPage", "itemsPerPage", "pageSize"}))
            .value_or(20);
  } else if (pv) {
    r.episodesPagination = oneOf(jr::text(*pv).toLower(), {"true", "1", "yes", "on"});
  }
  // A size at the top level wins over the one inside the paging object.
  if (const auto top = positiveInt(jr::firstOf(m, {"episodesPerPage", "itemsPerPage", "perPage"})))
    perPage = *top;
  // The size is held to at most 200, so a manifest asking for 500 gets 200.
  r.episodesPerPage = perPage < 1 ? 20 : std::min(perPage, 200);

  const auto section = jr::get(m, "section");
  if (section && jr::isMap(*section))
    r.section = jr::textOf(section->toMap(), {"label", "name", "title"});
  else if (section && jr::isString(*section) && !section->toString().isEmpty())
    r.section = section->toString();

  const auto colorText = jr::textOf(m, {"color"});
  const auto themeValue = jr::get(m, "theme");
  // The "color" text serves twice, as the accent of a theme without one and as the repository
  // colour. With only "#0af" given, both become 0xFF00AAFF; with only a theme accent, the colour
  // is taken from it below.
  r.theme = RepoTheme::fromJson(themeValue && jr::isMap(*themeValue)
                                    ? std::optional<QVariantMap>(themeValue->toMap())
                                    : std::nullopt,
                                colorText);
  r.color = RepoTheme::parseColor(colorText ? std::optional<QVariant>(*colorText) : std::nullopt);
  if (!r.color) r.color = r.theme.accent;

  r.apiVersion = jr::intFromNumberOrText(jr::firstOf(m, {"apiVersion", "api", "api_version"}));

  // The id is taken from "id", then the name, then the path, and is normalized so that "My Repo"
  // becomes "my-repo". Equality and hashing depend on it.
  auto idText = jr::textOf(m, {"id", "name"});
  if (!idText) idText = repoPath;
  r.id = idText.value_or(QStringLiteral("unknown")).toLower().replace(u' ', u'-');
  r.name = jr::textOr(m, {"name"}, QStringLiteral("Sin nombre"));
  r.version = jr::textOr(m, {"version"}, QStringLiteral("1.0.0"));
  r.description = jr::textOr(m, {"description"}, QString());
  r.icon = jr::textOf(m, {"icon", "logo"});
  r.banner = jr::textOf(m, {"banner", "bannerImage"});
  r.author = jr::textOr(m, {"author", "maintainer"}, QString());
  r.repo = repoPath ? *repoPath : jr::textOr(m, {"repo"}, QString());
  r.entry = jr::textOr(m, {"entry", "main"}, QStringLiteral("plugin.js"));
  r.languages = parseLanguages(jr::firstOf(m, {"languages", "idiomas", "langs"}));
  // The source map is kept because resolvedTabs and isLiveRepo look up keys in it that have no
  // field of their own.
  r.raw = m;
  r.newsImageStyle = parseNewsImageStyle(m);

  const QVariant b = m.value(QStringLiteral("browser"));
  // Looser than the other flags: true, the text "true" and the number 1 all count.
  r.browser = jr::isTrue(b) || (jr::isString(b) && b.toString() == QLatin1String("true")) ||
              (jr::isNumber(b) && b.toDouble() == 1.0);
  return r;
}

// Accepts a list or one text with commas, bars or semicolons: "es|en; fr" gives es, en and fr.
// Pieces of a text are trimmed, list elements are not, and duplicates stay in both cases.
QStringList RepoManifest::parseLanguages(const std::optional<QVariant>& v) {
  QStringList out;
  if (!v) return out;
  if (jr::isList(*v)) {
    for (const QString& t : jr::textList(*v))
      if (!t.isEmpty()) out.append(t);
  } else if (jr::isString(*v)) {
    QString s = v->toString();
    s.replace(u'|', u',').replace(u';', u',');
    for (const QString& p : s.split(u',')) {
      const QString t = p.trimmed();
      if (!t.isEmpty()) out.append(t);
    }
  }
  return out;
}

// A top-level key wins over the nested "news" object. Most words match as part of the text, so
// "backdrop" gives "banner"; "wide" must stand alone, and anything unrecognized gives "poster".
QString RepoManifest::parseNewsImageStyle(const QVariantMap& m) {
  auto s = jr::firstOf(m, {"newsImageStyle", "newsStyle", "news_image_style"});
  if (!s) {
    const auto news = jr::get(m, "news");
    if (news && jr::isMap(*news)) {
      const QVariantMap nm = news->toMap();
      s = jr::get(nm, "imageStyle");
      if (!s) s = jr::get(nm, "style");
    }
  }
  if (!s) return QStringLiteral("poster");
  const QString t = jr::text(*s).trimmed().toLower();
  if (t.contains(QLatin1String("banner")) || t.contains(QLatin1String("back")) ||
      t.contains(QLatin1String("horizontal")) || t == QLatin1String("wide"))
    return QStringLiteral("banner");
  return QStringLiteral("poster");
}

// Writes the normalized values under the first key name that fromJson tries, not the source map.
QVariantMap RepoManifest::toJson() const {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("name"), name);
  m.insert(QStringLiteral("version"), version);
  m.insert(QStringLiteral("description"), description);
  if (icon) m.insert(QStringLiteral("icon"), *icon);
  if (banner) m.insert(QStringLiteral("banner"), *banner);
  m.insert(QStringLiteral("author"), author);
  m.insert(QStringLiteral("repo"), repo);
  if (entry) m.insert(QStringLiteral("entry"), *entry);
  m.insert(QStringLiteral("newsImageStyle"), newsImageStyle);
  QVariantList cfg;
  for (const auto& f : config) cfg.append(f.toJson());
  m.insert(QStringLiteral("config"), cfg);
  m.insert(QStringLiteral("capabilities"), QVariant(capabilities).toList());
  if (episodesPagination) {
    m.insert(QStringLiteral("episodesPagination"), true);
    m.insert(QStringLiteral("episodesPerPage"), qint64(episodesPerPage));
  }
  if (apiVersion) m.insert(QStringLiteral("apiVersion"), *apiVersion);
  if (browser) m.insert(QStringLiteral("browser"), true);
  if (section) {
    // The label is wrapped in an object, one of the two shapes that fromJson accepts for a
    // section.
    QVariantMap s;
    s.insert(QStringLiteral("label"), *section);
    m.insert(QStringLiteral("section"), s);
  }
  if (!theme.isEmpty()) m.insert(QStringLiteral("theme"), theme.toJson());
  return m;
}

// An absent argument means no change, so this cannot clear a banner or an icon.
RepoManifest RepoManifest::copyWith(const std::optional<QString>& newBanner,
                                    const std::optional<QString>& newIcon) const {
  RepoManifest c = *this;
  if (newBanner) c.banner = newBanner;
  if (newIcon) c.icon = newIcon;
  return c;
}

// Maps Spanish and English names to one tab id and expects text already trimmed and lowered. An
// unknown name is returned unchanged, so a tab outside this list survives.
QString RepoManifest::normalizeTab(const QString& w) {
  if (oneOf(w, {"inicio", "home", "main"})) return QStringLiteral("home");
  if (oneOf(w, {"descubrir", "discover", "browse", "explorar", "explore"}))
    return QStringLiteral("discover");
  if (oneOf(w, {"buscar", "search"})) return QStringLiteral("search");
  if (oneOf(w, {"live", "en vivo", "envivo", "channel", "channels", "canales", "tv", "iptv"}))
    return QStringLiteral("live");
  if (oneOf(w, {"biblioteca", "library", "bookmarks"})) return QStringLiteral("library");
  // Compared outside oneOf because of the accented word: oneOf reads its words as Latin-1, which
  // would split the UTF-8 "ó" into two characters and not match.
  if (w == QLatin1String("ajustes") || w == QLatin1String("settings") ||
      w == QLatin1String("config") || w == QStringLiteral("configuración") ||
      w == QLatin1String("configuracion"))
    return QStringLiteral("settings");
  return w;
}

// Picks the tabs from the strongest source: a live repository gets a fixed pair, then a non-empty
// list in the manifest is followed in its order, then the capabilities decide.
QStringList RepoManifest::resolvedTabs() const {
  if (isLiveRepo()) return {QStringLiteral("live"), QStringLiteral("settings")};
  const auto t = jr::firstOf(raw, {"tabs", "pages", "menu"});
  if (t && jr::isList(*t) && !t->toList().isEmpty()) {
    QStringList out;
    for (const QString& e : jr::textList(*t)) {
      const QString w = e.toLower().trimmed();
      if (w.isEmpty()) continue;
      const QString id = normalizeTab(w);
      // Duplicates are checked after normalizing, so "Inicio", "home" and "Buscar" give home and
      // search.
      if (!out.contains(id)) out.append(id);
    }
    return out;
  }
  QSet<QString> c;
  for (const QString& cap : capabilities) c.insert(cap.trimmed().toLower());
  // Declaring no capabilities means no restriction, so the five standard tabs appear.
  if (c.isEmpty())
    return {QStringLiteral("home"), QStringLiteral("discover"), QStringLiteral("search"),
            QStringLiteral("library"), QStringLiteral("settings")};
  QStringList out;
  if (c.contains(QStringLiteral("home"))) out.append(QStringLiteral("home"));
  if (c.contains(QStringLiteral("discover")) || c.contains(QStringLiteral("browse")))
    out.append(QStringLiteral("discover"));
  if (c.contains(QStringLiteral("search"))) out.append(QStringLiteral("search"));
  // These two do not depend on a capability: a repository declaring only "search" gets search,
  // library and settings.
  out.append(QStringLiteral("library"));
  out.append(QStringLiteral("settings"));
  return out;
}

// One live word is enough, in the capabilities, the categories or the type. A repository listing
// "TV" among several categories therefore counts as live and loses its own tabs in resolvedTabs.
bool RepoManifest::isLiveRepo() const {
  for (const QString& c : capabilities)
    if (isLiveWord(c)) return true;
  const auto cats = jr::firstOf(raw, {"categories", "category"});
  if (cats && jr::isList(*cats)) {
    for (const QString& e : jr::textList(*cats))
      if (isLiveWord(e)) return true;
  } else if (cats && jr::isString(*cats) && isLiveWord(cats->toString())) {
    return true;
  }
  return isLiveWord(jr::textOr(raw, {"type", "repoType", "kind"}, QString()));
}

// The fallback is an opaque, nearly black colour; a theme's own background may carry transparency.
Argb RepoManifest::backgroundColor() const { return theme.background.value_or(0xFF0B0E14u); }

// Display details such as description, icon, theme and settings fields do not take part.
bool RepoManifest::operator==(const RepoManifest& o) const {
  return id == o.id && name == o.name && version == o.version && repo == o.repo &&
         episodesPagination == o.episodesPagination && episodesPerPage == o.episodesPerPage &&
         apiVersion == o.apiVersion && newsImageStyle == o.newsImageStyle && section == o.section &&
         browser == o.browser;
}

// Uses the same fields as the equality above, and the two must change together, or equal manifests
// could hash differently and be missed in a QSet or QHash. The has_value flags tell an absent
// version from -1 and an absent section from an empty one.
size_t qHash(const RepoManifest& m, size_t seed) {
  return qHashMulti(seed, m.id, m.name, m.version, m.repo, m.episodesPagination, m.episodesPerPage,
                    m.apiVersion.value_or(-1), m.apiVersion.has_value(), m.newsImageStyle,
                    m.section.value_or(QString()), m.section.has_value(), m.browser);
}

// ---- InstalledRepo ----

InstalledRepo InstalledRepo::fromJson(const QVariantMap& m) {
  InstalledRepo r;
  const QVariant contract = m.value(QStringLiteral("contract"));
  if (jr::isMap(contract)) {
    // The contract is optional, so one that cannot be read is dropped and the rest of the record
    // still loads.
    try {
      r.contract = RepoContract::fromStored(contract.toMap());
    } catch (...) {
      r.contract.reset();
    }
  }

  const auto manifest = jr::get(m, "manifest");
  // A manifest of the wrong kind stops the load, whereas an absent one is read as an empty object
  // and gets the defaults, such as the id "unknown".
  if (manifest && !jr::isMap(*manifest))
    throw JsonReadError(QStringLiteral("manifest: se esperaba un objeto"));
  const QVariantMap mm = manifest ? manifest->toMap() : QVariantMap();
  r.manifest = RepoManifest::fromJson(mm, jr::textOf(mm, {"repo"}));

  r.sourceUrl = jr::textOr(m, {"sourceUrl"}, QString());
  const auto installed = jr::textOf(m, {"installedAt"});
  const auto installedAt = installed ? jr::readDate(*installed) : std::nullopt;
  // A missing or unreadable install time becomes the current time; an unreadable update time just
  // stays absent.
  r.installedAt = installedAt.value_or(QDateTime::currentDateTime());
  if (const auto updated = jr::textOf(m, {"updatedAt"})) r.updatedAt = jr::readDate(*updated);
  // Enabled unless the value is exactly false, so records without the key stay on.
  r.enabled = !jr::isFalse(m.value(QStringLiteral("enabled")));
  r.jsCode = jr::textOf(m, {"jsCode"});

  const auto cfg = jr::get(m, "userConfig");
  if (cfg && !jr::isMap(*cfg))
    throw JsonReadError(QStringLiteral("userConfig: se esperaba un objeto"));
  if (cfg) {
    const QVariantMap cm = cfg->toMap();
    // Settings are held as text, so true becomes "true" and 5 becomes "5".
    for (auto it = cm.constBegin(); it != cm.constEnd(); ++it)
      r.userConfig.insert(it.key(), jr::text(it.value()));
  }
  return r;
}

// The manifest's password fields decide which settings are secret; fields without a key are
// skipped since no setting can be matched to them.
QStringList InstalledRepo::secretKeys() const {
  QStringList keys;
  for (const auto& f : manifest.config)
    if (f.isPassword() && !f.key.isEmpty()) keys.append(f.key);
  return keys;
}

QVariantMap InstalledRepo::toJson(bool includeSecrets) const {
  QVariantMap m;
  m.insert(QStringLiteral("manifest"), manifest.toJson());
  m.insert(QStringLiteral("sourceUrl"), sourceUrl);
  m.insert(QStringLiteral("installedAt"), jr::writeDate(installedAt));
  if (updatedAt) m.insert(QStringLiteral("updatedAt"), jr::writeDate(*updatedAt));
  m.insert(QStringLiteral("enabled"), enabled);
  if (jsCode) m.insert(QStringLiteral("jsCode"), *jsCode);
  // With secrets included the exclusion list is empty and the settings go out whole; otherwise the
  // password entries are left out of "userConfig".
  const QStringList secrets = includeSecrets ? QStringList() : secretKeys();
  QVariantMap cfg;
  for (auto it = userConfig.constBegin(); it != userConfig.constEnd(); ++it)
    if (!secrets.contains(it.key())) cfg.insert(it.key(), it.value());
  m.insert(QStringLiteral("userConfig"), cfg);
  if (contract) m.insert(QStringLiteral("contract"), contract->toJson());
  return m;
}

// A new configuration replaces the whole map and is not merged into it; absent arguments keep the
// current values.
InstalledRepo InstalledRepo::copyWith(std::optional<bool> newEnabled,
                                      std::optional<QMap<QString, QString>> newConfig) const {
  InstalledRepo c = *this;
  if (newEnabled) c.enabled = *newEnabled;
  if (newConfig) c.userConfig = std::move(*newConfig);
  return c;
}

// Compares identity and the enabled state, so changed settings, code or manifest version do not
// make two records differ.
bool InstalledRepo::operator==(const InstalledRepo& o) const {
  return manifest.id == o.manifest.id && sourceUrl == o.sourceUrl && enabled == o.enabled;
}

// Keeps to the three values that equality compares, so equal records share a hash.
size_t qHash(const InstalledRepo& r, size_t seed) {
  return qHashMulti(seed, r.manifest.id, r.sourceUrl, r.enabled);
}

}  // namespace zeb
