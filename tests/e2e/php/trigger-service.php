<?php
// An ExecuteTrigger service built on PHP's own SOAP stack (RPC style, SOAP encoding, from the
// WSDL beside it), so that the tests hear how a SOAP implementation that is not ours reads what
// Quorvane sends and how Quorvane reads what such a stack answers. It answers by the text:
//   "fault..."  a SOAP fault whose string quotes the text
//   "fail..."   result 7 and an error text naming every code point that arrived after "fail"
//   otherwise   result 0
// The error text also carries non-ASCII and an emoji, so the answer's way back is checked too.
ini_set('soap.wsdl_cache_enabled', '0');

// "U+0041 U+1F600": the code points of a UTF-8 text, as the service's parser handed it over.
function CodePoints(string $text): string {
    if ($text === '') return '';
    $units = iconv('UTF-8', 'UTF-32BE', $text);
    if ($units === false) return 'not UTF-8';
    return implode(' ', array_map(fn($code) => sprintf('U+%04X', $code), unpack('N*', $units)));
}

function ExecuteTrigger($AInputText) {
    $text = (string)$AInputText;
    if (str_starts_with($text, 'fault')) {
        throw new SoapFault('Server', "Refused \u{00AB}" . $text . "\u{00BB} \u{1F6AB}");
    }
    if (str_starts_with($text, 'fail')) {
        return ['return' => 7,
                'AErrorText' => "Received \u{00E9}\u{1F600} [" . CodePoints(substr($text, 4)) . ']'];
    }
    return ['return' => 0, 'AErrorText' => ''];
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    http_response_code(405);
    return;
}
$server = new SoapServer(__DIR__ . '/IWebSrviTrg.wsdl',
                         ['soap_version' => SOAP_1_1, 'encoding' => 'UTF-8']);
$server->addFunction('ExecuteTrigger');
$server->handle();
